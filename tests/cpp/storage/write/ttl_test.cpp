// TTL pruning: which indexes make rules, the expiry test, and what a removal
// takes with it (document row, entries of every index, natural-order row;
// never an oplog entry), one collection and all of them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/tables.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/query/find.hpp"
#include "storage/write/ttl.hpp"
#include "storage/write/write_support.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Checks TTL pruning at three levels: table-driven cases turn an index spec into a rule with
// ttl_rule_of, further cases test one document against a rule with ttl_expired, and the fixture
// tests run prune_ttl and prune_ttl_all_collections on an open storage. The current time is passed
// in as an argument, so no result depends on the clock. The fixture tests declare indexes, insert
// dated documents, prune, and then read back the documents along with index entry rows and
// natural-order rows, since a collection scan alone would not show what a removal left in the
// other tables.
core::Document doc_of(std::initializer_list<core::Field> fields) { return core::Document(fields); }

// --- rules ---------------------------------------------------------------

struct RuleCase {
  const char* name;
  core::Document key;
  std::optional<core::Value> expire;  // none: the option is absent
  // Empty when the index must not make a rule; the test then ends after comparing presence.
  std::optional<TtlRule> rule;
};

class TtlRuleOf : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TtlRuleOf, DerivesTheRuleFromTheIndexSpec) {
  const RuleCase& c = GetParam();
  IndexSpec spec{"i", c.key, {}};
  // An unrelated option goes in first, so the rule has to come from the option's name and not from
  // its position.
  spec.options.append("background", true);
  if (c.expire) spec.options.append("expireAfterSeconds", *c.expire);
  std::optional<TtlRule> rule = ttl_rule_of(spec);
  // ASSERT rather than EXPECT, because the lines below dereference both optionals.
  ASSERT_EQ(rule.has_value(), c.rule.has_value());
  if (!rule) return;
  EXPECT_EQ(rule->path, c.rule->path);
  // NaN is unequal to itself, so EXPECT_EQ would fail on the right answer; the expected value
  // decides which check applies.
  if (std::isnan(c.rule->seconds)) {
    EXPECT_TRUE(std::isnan(rule->seconds));
  } else {
    EXPECT_EQ(rule->seconds, c.rule->seconds);
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A number of zero or more makes a rule whatever its numeric type, and -0.0 passes as zero. NaN
// passes too, although such a rule expires nothing (see NaNSecondsNeverExpire). A negative number,
// the text "60" and a boolean make none, so true is not read as 1. Direction and kind of index do
// not matter: -1 and "2dsphere" give rules like any other key.
INSTANTIATE_TEST_SUITE_P(
    Cases, TtlRuleOf,
    ::testing::Values(
        RuleCase{"Int32", doc_of({{"created", 1}}), core::Value(60), TtlRule{"created", 60.0}},
        RuleCase{"Int64", doc_of({{"created", 1}}), core::Value(std::int64_t{60}),
                 TtlRule{"created", 60.0}},
        RuleCase{"Double", doc_of({{"created", -1}}), core::Value(1.5), TtlRule{"created", 1.5}},
        RuleCase{"Zero", doc_of({{"created", 1}}), core::Value(0), TtlRule{"created", 0.0}},
        RuleCase{"NegativeZero", doc_of({{"created", 1}}), core::Value(-0.0),
                 TtlRule{"created", 0.0}},
        RuleCase{"NaNStillMakesARule", doc_of({{"created", 1}}), core::Value(kNaN),
                 TtlRule{"created", kNaN}},
        RuleCase{"Negative", doc_of({{"created", 1}}), core::Value(-1), std::nullopt},
        RuleCase{"String", doc_of({{"created", 1}}), core::Value("60"), std::nullopt},
        RuleCase{"Boolean", doc_of({{"created", 1}}), core::Value(true), std::nullopt},
        RuleCase{"Absent", doc_of({{"created", 1}}), std::nullopt, std::nullopt},
        RuleCase{"EmptyKeyPattern", core::Document(), core::Value(60), std::nullopt},
        RuleCase{"OnlyTheFirstKeyFieldCounts", doc_of({{"created", 1}, {"other", 1}}),
                 core::Value(60), TtlRule{"created", 60.0}},
        RuleCase{"AnyKindOfIndex", doc_of({{"loc", "2dsphere"}}), core::Value(60),
                 TtlRule{"loc", 60.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- expiry --------------------------------------------------------------

constexpr std::int64_t kNow = 1'700'000'000'000;

struct ExpiryCase {
  const char* name;
  core::Document doc;
  TtlRule rule;
  bool expired;
  // The wrap-around case gives its own time; the others take the default, which is why this member
  // stands last.
  std::int64_t now = kNow;
};

// The DateTime wrapper decides the BSON type. A bare int64 would be stored as a number, and
// numbers do not expire (see NumberStays).
core::Value date(std::int64_t millis) { return core::Value(core::DateTime{millis}); }

class TtlExpiry : public ::testing::TestWithParam<ExpiryCase> {};

// The limit is exclusive and counted in milliseconds: under a 60-second rule a date 60000 ms old
// stays and one 60001 ms old goes.
TEST_P(TtlExpiry, ExpiresOnlyDatesStrictlyOlderThanTheRule) {
  const ExpiryCase& c = GetParam();
  EXPECT_EQ(ttl_expired(c.doc, c.rule, c.now), c.expired);
}

const TtlRule kCreated60{"created", 60.0};

// A value that is not itself a date stays, even an array made of old dates; "arr.1" expires
// because the path picks the element date(0), whereas element 0, at kNow, would have stayed. In
// the last case the age is INT64_MIN minus INT64_MAX, which wraps in 64 bits to 1; 1 ms is over
// the limit of 0, so the document counts as expired.
INSTANTIATE_TEST_SUITE_P(
    Cases, TtlExpiry,
    ::testing::Values(
        ExpiryCase{"ExactlyTheAgeStays", doc_of({{"created", date(kNow - 60000)}}), kCreated60,
                   false},
        ExpiryCase{"OneMillisecondOlderGoes", doc_of({{"created", date(kNow - 60001)}}),
                   kCreated60, true},
        ExpiryCase{"FutureDateStays", doc_of({{"created", date(kNow + 1)}}), TtlRule{"created", 0},
                   false},
        ExpiryCase{"ZeroSecondsTakesAnyPastDate", doc_of({{"created", date(kNow - 1)}}),
                   TtlRule{"created", 0}, true},
        ExpiryCase{"ZeroSecondsKeepsTheCurrentInstant", doc_of({{"created", date(kNow)}}),
                   TtlRule{"created", 0}, false},
        ExpiryCase{"MissingFieldStays", doc_of({{"other", date(0)}}), kCreated60, false},
        ExpiryCase{"StringStays", doc_of({{"created", "2001-01-01"}}), kCreated60, false},
        ExpiryCase{"NumberStays", doc_of({{"created", std::int64_t{0}}}), kCreated60, false},
        ExpiryCase{"TimestampStays", doc_of({{"created", core::Timestamp{1, 1}}}), kCreated60,
                   false},
        ExpiryCase{"ArrayOfDatesStays",
                   doc_of({{"created", core::Value(core::Array{date(0), date(1)})}}), kCreated60,
                   false},
        ExpiryCase{"NaNSecondsNeverExpire", doc_of({{"created", date(0)}}),
                   TtlRule{"created", kNaN}, false},
        ExpiryCase{"DottedPathReadsIntoADocument",
                   doc_of({{"a", core::Value(doc_of({{"b", date(0)}}))}}), TtlRule{"a.b", 60},
                   true},
        ExpiryCase{"NumericSegmentSelectsAnArrayElement",
                   doc_of({{"arr", core::Value(core::Array{date(kNow), date(0)})}}),
                   TtlRule{"arr.1", 60}, true},
        ExpiryCase{"AgeWrapsInsteadOfOverflowing",
                   doc_of({{"created", date(std::numeric_limits<std::int64_t>::max())}}),
                   TtlRule{"created", 0}, true, std::numeric_limits<std::int64_t>::min()}),
    [](const auto& info) { return std::string(info.param.name); });

// --- pruning a store ------------------------------------------------------

class TtlPruning : public testing_support::OpenStorage {
 protected:
  // An empty created or seen leaves the field out altogether instead of storing null. The tag
  // follows from the id, so document 4 can be looked up as "t4". A failing ASSERT in here ends
  // this helper, not the test that called it.
  void insert(std::string_view coll, std::int32_t id, std::optional<std::int64_t> created,
              std::optional<std::int64_t> seen = std::nullopt) {
    core::Document doc;
    doc.append("_id", id);
    if (created) doc.append("created", date(*created));
    if (seen) doc.append("seen", date(*seen));
    doc.append("tag", "t" + std::to_string(id));
    auto bytes = core::encode_document(doc);
    ASSERT_TRUE(bytes);
    auto inserted = insert_one(storage(), "db", coll, *bytes);
    ASSERT_TRUE(inserted) << inserted.error().display();
  }

  // The tests declare their indexes before inserting, so the entry rows they count later come from
  // the inserts.
  void index(std::string_view coll, std::string_view name, core::Document key,
             core::Document options = {}) {
    auto created = create_index(storage(), "db", coll, name, key, options);
    ASSERT_TRUE(created) << created.error().display();
  }

  // Takes any Value, not a number, so that a test can also store options that make no rule, such
  // as "60" or -1.
  static core::Document ttl(core::Value seconds) {
    core::Document options;
    options.append("expireAfterSeconds", std::move(seconds));
    return options;
  }

  // Ids come back in the order of the scan, and the expected lists have to be written in that
  // order.
  std::vector<std::int32_t> ids(std::string_view coll) {
    auto docs = scan_collection(storage(), "db", coll);
    EXPECT_TRUE(docs);
    std::vector<std::int32_t> out;
    for (const core::Bytes& bytes : *docs) {
      // Needs a value that decodes and holds an int32 _id, as insert() writes it. The "broken"
      // collection below holds a row that does not decode, so it cannot be read with this helper.
      out.push_back(*core::decode_document(bytes)->get("_id")->get_if<std::int32_t>());
    }
    return out;
  }

  // Entry rows of one collection, per index name.
  std::size_t entry_rows(std::string_view coll, std::string_view index) {
    auto s = session();
    // Walks the whole entry table, shared by all collections and indexes, and filters on the key
    // columns. This counts stray rows that a query through the index might not reveal.
    auto cursor = s.open_cursor(kIndexEntriesTable);
    EXPECT_TRUE(cursor);
    std::size_t n = 0;
    while (*cursor->next()) {
      // Held in a local because the names bound on the next line refer into it.
      auto key = cursor->get_key_sssu();
      auto& [row_db, row_coll, name, entry] = *key;
      if (row_db == "db" && row_coll == coll && name == index) ++n;
    }
    return n;
  }

  bool natural_row(std::string_view coll, std::int32_t id) {
    auto s = session();
    auto key = document_id_key(storage(), core::Value(id), false);
    EXPECT_TRUE(key);
    // Two layers: the outer result says whether the lookup worked, the inner optional whether the
    // row exists.
    auto found = natural_seq_lookup(s, "db", coll, *key);
    EXPECT_TRUE(found);
    return found->has_value();
  }

  std::int64_t tail() { return *oplog_tail_seq(storage()); }
};

TEST_F(TtlPruning, RemovesExpiredDocumentsWithTheirEntriesAndNaturalRowsButNoOplogEntry) {
  index("c", "created_1", doc_of({{"created", 1}}), ttl(60));
  index("c", "tag_1", doc_of({{"tag", 1}}));
  insert("c", 1, kNow - 60001);  // expired
  insert("c", 2, kNow - 1000);   // fresh
  insert("c", 3, std::nullopt);  // no date
  insert("c", 4, kNow - 3600000);
  // Read after the inserts, so that the prune is the one write between this reading and the
  // comparison.
  std::int64_t before = tail();

  auto pruned = prune_ttl(storage(), "db", "c", kNow);
  ASSERT_TRUE(pruned) << pruned.error().display();
  EXPECT_EQ(*pruned, 2U);
  EXPECT_EQ(ids("c"), (std::vector<std::int32_t>{2, 3}));
  // tag_1 has no TTL option; its count shows that a removal also clears entries of indexes that
  // had no part in the expiry.
  EXPECT_EQ(entry_rows("c", "tag_1"), 2U);
  EXPECT_EQ(entry_rows("c", "created_1"), 2U);  // document 3 is indexed under null
  EXPECT_FALSE(natural_row("c", 1));
  EXPECT_FALSE(natural_row("c", 4));
  EXPECT_TRUE(natural_row("c", 2));
  auto by_id = find_by_id(storage(), "db", "c", core::Value(1));
  ASSERT_TRUE(by_id);
  EXPECT_FALSE(by_id->has_value());
  auto by_tag = find_matching(storage(), "db", "c", doc_of({{"tag", "t4"}}));
  ASSERT_TRUE(by_tag);
  EXPECT_TRUE(by_tag->empty());
  EXPECT_EQ(tail(), before);

  // The same id can be stored again: nothing of the old document is left.
  insert("c", 1, kNow);
  // The new document has age 0 against a limit of 60 seconds, so a second round at the same
  // instant removes nothing.
  auto again = prune_ttl(storage(), "db", "c", kNow);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0U);
}

TEST_F(TtlPruning, EveryTtlIndexCountsAndADocumentGoesOnce) {
  index("c", "b", doc_of({{"created", 1}}), ttl(60));
  index("c", "a", doc_of({{"seen", 1}}), ttl(std::int64_t{10}));
  insert("c", 1, kNow - 61000, kNow - 11000);  // expired under both
  insert("c", 2, kNow - 61000, kNow);          // under b only
  insert("c", 3, kNow, kNow - 11000);          // under a only
  insert("c", 4, kNow, kNow);

  // Document 1 is over both limits, 61 s against 60 and 11 s against 10, yet adds one to the
  // count: documents 1, 2 and 3 make 3.
  auto pruned = prune_ttl(storage(), "db", "c", kNow);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 3U);
  EXPECT_EQ(ids("c"), std::vector<std::int32_t>{4});
  EXPECT_EQ(entry_rows("c", "a"), 1U);
  EXPECT_EQ(entry_rows("c", "b"), 1U);
}

TEST_F(TtlPruning, CollectionsWithoutTtlIndexesAreLeftAlone) {
  index("plain", "created_1", doc_of({{"created", 1}}));
  index("plain", "bad_ttl", doc_of({{"tag", 1}}), ttl(core::Value("60")));
  index("plain", "negative_ttl", doc_of({{"seen", 1}}), ttl(-1));
  // Both dates are at the epoch, so a valid rule of a few seconds on either field would remove the
  // document; its survival shows that none of the three indexes made one.
  insert("plain", 1, 0, 0);
  // A collection that does not exist is pruned with a count of 0, not with an error.
  for (std::string_view coll : {"plain", "missing"}) {
    auto pruned = prune_ttl(storage(), "db", coll, kNow);
    ASSERT_TRUE(pruned) << coll;
    EXPECT_EQ(*pruned, 0U) << coll;
  }
  EXPECT_EQ(ids("plain"), std::vector<std::int32_t>{1});
}

TEST_F(TtlPruning, AllCollectionsAddUpAndAFailingCollectionCountsNothing) {
  for (std::string_view coll : {"a", "b", "broken"}) {
    // With a limit of 0 seconds, ids 1 and 2, 1 ms in the past, expire, and id 3, 1 ms ahead,
    // stays.
    index(coll, "ttl", doc_of({{"created", 1}}), ttl(0));
    insert(coll, 1, kNow - 1);
    insert(coll, 2, kNow - 1);
    insert(coll, 3, kNow + 1);
  }
  {
    // A stored value that is not a document fails its collection's round.
    auto s = session();
    testing::TestTransaction transaction(s);
    auto cursor = open_doc_cursor(s, "db", "broken", false);
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(cursor->set_key_ssq("db", "broken", 1000));
    // The payload is framed like a stored document but is not BSON, so the round fails at decoding
    // with the Bson error kind checked below.
    cursor->set_value_u(frame_doc_value("k", "not a document"));
    ASSERT_TRUE(cursor->insert());
    transaction.commit();
  }
  // Pruned alone, the collection reports its error; the round over all collections succeeds in
  // spite of it.
  auto single = prune_ttl(storage(), "db", "broken", kNow);
  ASSERT_FALSE(single);
  EXPECT_TRUE(single.error().is(StorageErrorKind::Bson));

  auto total = prune_ttl_all_collections(storage(), kNow);
  ASSERT_TRUE(total) << total.error().display();
  // Two from "a" and two from "b"; removals in "broken" before its failure must not be added.
  EXPECT_EQ(*total, 4U);
  EXPECT_EQ(ids("a"), std::vector<std::int32_t>{3});
  EXPECT_EQ(ids("b"), std::vector<std::int32_t>{3});
  // The three entries belong to ids 1 to 3. The raw row was written straight to the document table
  // and has no entry.
  EXPECT_EQ(entry_rows("broken", "ttl"), 3U);  // rolled back whole
}

}  // namespace
}  // namespace orvandel::storage

// Replay of single oplog entries: what each kind of entry does to the
// tables and whether it counts as applied, the command entries, the
// namespace split and key stripping, and that replaying a whole oplog twice
// rebuilds exactly the tables that wrote it.
#include "storage/recovery/replay.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/ddl/collections.hpp"
#include "storage/ddl/expire_after.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/catalog.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

using core::Array;
using core::Document;
using core::Value;
using testing_support::encode;

// Hand-built oplog entries go straight into replay_oplog_entry on an open storage, with no
// reopening involved. The tests check the answer (applied, not applied or an error) and then read
// documents, index specs and collection options back through the storage's own functions. The
// fixture makes one logged insert and then turns oplog writing off, so the count of entries shows
// whether replay logged anything. The last test turns writing on again, records a mixed history
// and replays it twice into a second home, since recovery may meet entries whose effects are
// already in the tables.
Value i32(std::int32_t v) { return Value(v); }

// Throws because a function that returns a value cannot use gtest's ASSERT macros.
Document decoded(std::string_view bytes) {
  auto doc = core::decode_document(bytes);
  if (!doc) throw std::runtime_error(doc.error().message);
  return std::move(*doc);
}

std::vector<Document> docs_of(Storage& storage, std::string_view db, std::string_view coll) {
  auto all = scan_collection(storage, db, coll);
  if (!all) throw std::runtime_error(all.error().display());
  std::vector<Document> out;
  for (const auto& bytes : *all) out.push_back(decoded(bytes));
  return out;
}

// Returns the specs in catalog order, which the tests rely on when they index into the result. The
// index on _id is not part of it.
std::vector<IndexSpec> indexes_of(Storage& storage, std::string_view db, std::string_view coll) {
  auto session = storage.conn->open_session();
  if (!session) throw std::runtime_error(session.error().message);
  auto specs = load_index_specs(*session, db, coll);
  if (!specs) throw std::runtime_error(specs.error().display());
  return *specs;
}

std::vector<std::string> field_names(const Document& doc) {
  return testing_support::field_names(doc);
}

// The fixture's home holds db.c = [{_id: 1, a: 1}]; replay runs with oplog
// writing off, as during recovery.
class Replay : public testing_support::OpenStorage {
 protected:
  void SetUp() override {
    OpenStorage::SetUp();
    // Inserted while the oplog is still on. This leaves exactly one entry, which later counts rely
    // on, and gives db.c the UUID that the ReplayByUuid cases need.
    ASSERT_TRUE(insert(storage(), "db", "c", {encode({{"_id", i32(1)}, {"a", i32(1)}})}, true));
    storage().write_oplog.store(false);
  }

  std::vector<Document> docs(std::string_view coll = "c") { return docs_of(storage(), "db", coll); }
};

// The expected answer: applied, not applied, or an error (kind and text).
struct Outcome {
  // Empty means that an error is expected; kind and message matter only then.
  std::optional<bool> applied;
  StorageErrorKind kind = StorageErrorKind::Internal;
  // Left empty when the text is not to be compared.
  std::string message;
};
Outcome applied() { return {true, StorageErrorKind::Internal, ""}; }
Outcome skipped() { return {false, StorageErrorKind::Internal, ""}; }
Outcome fails(StorageErrorKind kind, std::string message = "") {
  return {std::nullopt, kind, std::move(message)};
}

struct EntryCase {
  std::string name;
  Document entry;
  Outcome outcome;
  // In scan order, so a newly inserted document comes after the fixture's.
  std::vector<Document> after;  // db.<coll> afterwards
  std::string coll = "c";
  // Lets gtest print the case by its name; without it a failure would show the raw bytes of the
  // struct.
  friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class ReplayEntry : public Replay, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ReplayEntry, AppliesAndAnswers) {
  const EntryCase& c = GetParam();
  auto answer = replay_oplog_entry(storage(), c.entry);
  // The optional is tested for presence, not for its value: skipped() holds false and still takes
  // this branch.
  if (c.outcome.applied) {
    ASSERT_TRUE(answer) << answer.error().debug();
    EXPECT_EQ(*answer, *c.outcome.applied);
  } else {
    ASSERT_FALSE(answer) << "answered " << *answer;
    EXPECT_EQ(answer.error().kind(), c.outcome.kind) << answer.error().debug();
    if (!c.outcome.message.empty()) {
      EXPECT_EQ(answer.error().display(), c.outcome.message);
    }
  }
  EXPECT_EQ(docs(c.coll), c.after);
  // Whatever the entry, replay itself writes no oplog entry.
  EXPECT_TRUE(entries().size() == 1);
}

// Has to stand before the case tables, as globals in one source file are initialised from top to
// bottom and the tables copy it.
const Document kDoc1{{"_id", i32(1)}, {"a", i32(1)}};

// The diff form of an update, with nothing removed and no array shortened. The version is a 32-bit
// 2, which replay requires to recognise the form.
Document diff_o(Document updated_fields) {
  return Document{{"$v", i32(2)},
                  {"diff", Value(Document{{"updatedFields", Value(std::move(updated_fields))},
                                          {"removedFields", Value(Array{})},
                                          {"truncatedArrays", Value(Array{})}})}};
}

// An absent o or o2 leaves the field out altogether instead of setting it to null. The cases for
// missing fields depend on that.
Document entry(std::string op, std::string ns, std::optional<Document> o,
               std::optional<Document> o2 = std::nullopt) {
  Document e{{"op", Value(std::move(op))}, {"ns", Value(std::move(ns))}};
  if (o) e.append("o", Value(std::move(*o)));
  if (o2) e.append("o2", Value(std::move(*o2)));
  return e;
}

Document with_id(std::int32_t id) { return Document{{"_id", i32(id)}}; }

// Applied does not mean that something changed. Inserting a present _id, replacing a missing
// document and deleting a missing one all answer true and leave the rows alone, while a diff for a
// missing document answers false. An entry that names no target _id is skipped, but one that lacks
// its o is an error for inserts and updates. In the Diff case the dotted name n.m builds a nested
// document: {_id: 1, a: 1} becomes {_id: 1, a: 7, n: {m: 1}}.
INSTANTIATE_TEST_SUITE_P(
    Entries, ReplayEntry,
    ::testing::Values(
        EntryCase{"NoOp", entry("n", "", Document{{"msg", Value("periodic noop")}}), skipped(),
                  {kDoc1}},
        EntryCase{"TwoCharacterOp", entry("ii", "db.c", with_id(2)), skipped(), {kDoc1}},
        EntryCase{"UnknownOp", entry("x", "db.c", with_id(2)), skipped(), {kDoc1}},
        EntryCase{"MissingOp", Document{{"ns", Value("db.c")}, {"o", Value(with_id(2))}},
                  skipped(), {kDoc1}},
        EntryCase{"OpNotAString",
                  Document{{"op", i32('i')}, {"ns", Value("db.c")}, {"o", Value(with_id(2))}},
                  skipped(), {kDoc1}},
        EntryCase{"InsertNew", entry("i", "db.c", Document{{"_id", i32(2)}, {"b", i32(1)}}),
                  applied(), {kDoc1, Document{{"_id", i32(2)}, {"b", i32(1)}}}},
        // The stored document wins: its later state is kept.
        EntryCase{"InsertPresent", entry("i", "db.c", Document{{"_id", i32(1)}, {"a", i32(0)}}),
                  applied(), {kDoc1}},
        EntryCase{"InsertWithoutO", entry("i", "db.c", std::nullopt),
                  fails(StorageErrorKind::Internal, "replay: insert entry missing o"), {kDoc1}},
        EntryCase{"InsertTwoDots", entry("i", "db.c.d", with_id(3)), applied(), {with_id(3)},
                  "c.d"},
        EntryCase{"Replace", entry("u", "db.c", Document{{"_id", i32(1)}, {"z", i32(3)}},
                                   with_id(1)),
                  applied(), {Document{{"_id", i32(1)}, {"z", i32(3)}}}},
        EntryCase{"ReplaceMissing", entry("u", "db.c", Document{{"_id", i32(9)}, {"z", i32(3)}},
                                          with_id(9)),
                  applied(), {kDoc1}},
        EntryCase{"Diff", entry("u", "db.c", diff_o(Document{{"a", i32(7)}, {"n.m", i32(1)}}),
                                with_id(1)),
                  applied(),
                  {Document{{"_id", i32(1)},
                            {"a", i32(7)},
                            {"n", Value(Document{{"m", i32(1)}})}}}},
        EntryCase{"DiffMissing", entry("u", "db.c", diff_o(Document{{"a", i32(7)}}), with_id(9)),
                  skipped(), {kDoc1}},
        EntryCase{"DiffNotADocument",
                  entry("u", "db.c", Document{{"$v", i32(2)}, {"diff", i32(5)}}, with_id(1)),
                  fails(StorageErrorKind::Internal, "replay: update entry diff is not a document"),
                  {kDoc1}},
        // Only a 32-bit 2 marks the diff form; otherwise `o` is a whole
        // document, here one the update engine refuses.
        EntryCase{"DiffVersionInt64",
                  entry("u", "db.c",
                        Document{{"$v", Value(std::int64_t{2})},
                                 {"diff", Value(Document{{"updatedFields",
                                                          Value(Document{{"a", i32(7)}})}})}},
                        with_id(1)),
                  fails(StorageErrorKind::QueryUnsupported), {kDoc1}},
        EntryCase{"UpdateWithoutO2", entry("u", "db.c", Document{{"_id", i32(1)}}), skipped(),
                  {kDoc1}},
        EntryCase{"UpdateO2WithoutId", entry("u", "db.c", with_id(1), Document{{"x", i32(1)}}),
                  skipped(), {kDoc1}},
        EntryCase{"UpdateWithoutO", entry("u", "db.c", std::nullopt, with_id(1)),
                  fails(StorageErrorKind::Internal, "replay: update entry missing o"), {kDoc1}},
        EntryCase{"DeleteByO", entry("d", "db.c", with_id(1)), applied(), {}},
        EntryCase{"DeleteByO2First", entry("d", "db.c", with_id(9), with_id(1)), applied(), {}},
        EntryCase{"DeleteMissing", entry("d", "db.c", with_id(9)), applied(), {kDoc1}},
        EntryCase{"DeleteWithoutId", entry("d", "db.c", Document{{"a", i32(1)}}), skipped(),
                  {kDoc1}},
        EntryCase{"CommandWithoutO", entry("c", "db.$cmd", std::nullopt), applied(), {kDoc1}},
        EntryCase{"CommandUnknown", entry("c", "db.$cmd", Document{{"ping", i32(1)}}), applied(),
                  {kDoc1}},
        EntryCase{"CreateNameNotAString", entry("c", "db.$cmd", Document{{"create", i32(1)}}),
                  applied(), {}, "1"}),
    [](const auto& info) { return info.param.name; });

// --- command entries ---------------------------------------------------------

Document command(Document o) { return entry("c", "db.$cmd", std::move(o)); }

TEST_F(Replay, CreateKeepsTheOptionsAndAnExistingCollection) {
  // create and idIndex belong to the command and not to the collection, so they must be missing
  // from the stored options below.
  Document o{{"create", Value("capped")},
             {"capped", Value(true)},
             {"size", Value(std::int64_t{4096})},
             {"idIndex", Value(Document{{"v", i32(2)}})}};
  // Comparing the whole result with true rejects an error as well as a "not applied".
  ASSERT_EQ(replay_oplog_entry(storage(), command(o)), true);
  auto options = get_collection_options(storage(), "db", "capped");
  ASSERT_TRUE(options);
  EXPECT_EQ(*options, (Document{{"capped", Value(true)}, {"size", Value(std::int64_t{4096})}}));

  // Again, and over a collection that exists with other options.
  ASSERT_EQ(replay_oplog_entry(storage(), command(o)), true);
  // The collection c is there already: its options and documents stay and capped is not added, yet
  // the entry counts as applied.
  ASSERT_EQ(replay_oplog_entry(storage(), command(Document{{"create", Value("c")},
                                                           {"capped", Value(true)}})),
            true);
  auto kept = get_collection_options(storage(), "db", "c");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->contains("capped"));
  EXPECT_EQ(docs(), std::vector<Document>{kDoc1});
}

// Builds one element of a createIndexes entry; the extra fields follow the three fixed ones, as
// index options.
Document index_spec(std::string name, Document key, Document extra = {}) {
  Document spec{{"v", i32(2)}, {"key", Value(std::move(key))}, {"name", Value(std::move(name))}};
  for (const core::Field& field : extra) spec.append(field.name, field.value);
  return spec;
}

TEST_F(Replay, CreateIndexesBuildsEachUsableSpecOnce) {
  // The string and the spec without a key are passed over without an error, and the spec after
  // them is still built.
  Document o{{"createIndexes", Value("c")},
             {"indexes", Value(Array{Value(index_spec("a_1", Document{{"a", i32(1)}},
                                                      Document{{"unique", Value(true)}})),
                                     Value("not a spec"),
                                     Value(Document{{"name", Value("no_key")}}),
                                     Value(index_spec("b_-1", Document{{"b", i32(-1)}}))})}};
  ASSERT_EQ(replay_oplog_entry(storage(), command(o)), true);
  // The second time both indexes exist under the same name and key, which is no conflict, so the
  // count stays at two.
  ASSERT_EQ(replay_oplog_entry(storage(), command(o)), true);
  auto specs = indexes_of(storage(), "db", "c");
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].name, "a_1");
  EXPECT_EQ(specs[0].key, (Document{{"a", i32(1)}}));
  // The index description's own fields (v, key, name) are not options.
  EXPECT_TRUE(specs[0].options.get("unique") && specs[0].options.get("unique")->get<bool>());
  EXPECT_FALSE(specs[0].options.contains("v"));
  EXPECT_FALSE(specs[0].options.contains("name"));
  EXPECT_EQ(specs[1].name, "b_-1");

  // An index that the build refuses fails the entry; the ones before stay.
  Document refused{{"createIndexes", Value("c")},
                   {"indexes", Value(Array{Value(index_spec("c_1", Document{{"c", i32(1)}})),
                                           Value(index_spec("a_1", Document{{"a", i32(-1)}}))})}};
  // c_1 is built first, then a_1 clashes because it exists with the opposite direction. Replay of
  // an entry is not undone as a whole, hence the three indexes a_1, b_-1 and c_1.
  auto answer = replay_oplog_entry(storage(), command(refused));
  ASSERT_FALSE(answer);
  EXPECT_EQ(indexes_of(storage(), "db", "c").size(), 3u);
}

TEST_F(Replay, DropIndexesDropsTheNamedIndexOnly) {
  ASSERT_TRUE(create_index(storage(), "db", "c", "a_1", Document{{"a", i32(1)}}, {}));
  // The index is given by its key pattern. Replay looks for a name, finds none and leaves the
  // index in place, but still answers applied.
  Document no_name{{"dropIndexes", Value("c")}, {"index", Value(Document{{"a", i32(1)}})}};
  ASSERT_EQ(replay_oplog_entry(storage(), command(no_name)), true);
  EXPECT_EQ(indexes_of(storage(), "db", "c").size(), 1u);
  Document named{{"dropIndexes", Value("c")}, {"index", Value("a_1")}};
  ASSERT_EQ(replay_oplog_entry(storage(), command(named)), true);
  EXPECT_TRUE(indexes_of(storage(), "db", "c").empty());
  // The index is gone already: still applied.
  ASSERT_EQ(replay_oplog_entry(storage(), command(named)), true);
}

struct CollModCase {
  std::string name;
  Value expire;
  // Empty when the value is of a type that replay ignores; the index then keeps its original 60.
  std::optional<std::int64_t> ttl;  // the index's expireAfterSeconds afterwards
  friend void PrintTo(const CollModCase& c, std::ostream* os) { *os << c.name; }
};

class ReplayCollMod : public Replay, public ::testing::WithParamInterface<CollModCase> {};

TEST_P(ReplayCollMod, SetsTheTtlOfAnIntegerOnly) {
  const CollModCase& c = GetParam();
  // Two options, so that the order can be checked after the first of them has been changed.
  ASSERT_TRUE(create_index(storage(), "db", "c", "t_1", Document{{"t", i32(1)}},
                           Document{{"expireAfterSeconds", i32(60)}, {"sparse", Value(true)}}));
  auto before = get_collection_options(storage(), "db", "c");
  ASSERT_TRUE(before);
  Document o{{"collMod", Value("c")},
             {"index", Value(Document{{"name", Value("t_1")}, {"expireAfterSeconds", c.expire}})}};
  ASSERT_EQ(replay_oplog_entry(storage(), command(o)), true);

  auto specs = indexes_of(storage(), "db", "c");
  ASSERT_EQ(specs.size(), 1u);
  const Value* ttl = specs[0].options.get("expireAfterSeconds");
  ASSERT_NE(ttl, nullptr);
  if (c.ttl) {
    // Stored as 64 bits even when the entry carried a 32-bit number.
    ASSERT_TRUE(ttl->is<std::int64_t>());
    EXPECT_EQ(ttl->get<std::int64_t>(), *c.ttl);
    // Set in place: the options keep their order.
    EXPECT_EQ(field_names(specs[0].options).front(), "expireAfterSeconds");
  } else {
    // Still the 32-bit value given at creation, so the option was not rewritten at all.
    EXPECT_EQ(*ttl, i32(60));
  }
  // Only collMod and index: the collection's options are not touched.
  auto after = get_collection_options(storage(), "db", "c");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
}

// The Int64 case does not fit into 32 bits and would show a truncation. 30.0 is a whole number and
// is ignored all the same, because the type decides.
INSTANTIATE_TEST_SUITE_P(
    Values, ReplayCollMod,
    ::testing::Values(CollModCase{"Int32", i32(30), 30},
                      CollModCase{"Int64", Value(std::int64_t{1} << 40), std::int64_t{1} << 40},
                      CollModCase{"Double", Value(30.0), std::nullopt},
                      CollModCase{"String", Value("30"), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(Replay, CollModMergesTheOtherOptionsAndPassesOverAMissingIndex) {
  // The named index does not exist. That part is passed over, and the remaining field is still
  // merged into the collection's options.
  Document o{{"collMod", Value("c")},
             {"index", Value(Document{{"name", Value("nope")}, {"expireAfterSeconds", i32(5)}})},
             {"validationLevel", Value("off")}};
  ASSERT_EQ(replay_oplog_entry(storage(), command(o)), true);
  auto options = get_collection_options(storage(), "db", "c");
  ASSERT_TRUE(options);
  options->remove("uuid");  // given by the fixture's logged insert
  EXPECT_EQ(*options, (Document{{"validationLevel", Value("off")}}));
  EXPECT_TRUE(indexes_of(storage(), "db", "c").empty());
}

TEST_F(Replay, SetIndexExpireAfterSecondsAnswersWhetherTheIndexExists) {
  // A missing index is an answer of false and not an error.
  EXPECT_EQ(set_index_expire_after_seconds(storage(), "db", "c", "t_1", 5), false);
  ASSERT_TRUE(create_index(storage(), "db", "c", "t_1", Document{{"t", i32(1)}}, {}));
  // The number is stored as given; a negative one is not refused.
  EXPECT_EQ(set_index_expire_after_seconds(storage(), "db", "c", "t_1", -5), true);
  auto specs = indexes_of(storage(), "db", "c");
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].key, (Document{{"t", i32(1)}}));
  EXPECT_EQ(*specs[0].options.get("expireAfterSeconds"), Value(std::int64_t{-5}));
  // No oplog entry, although the handle writes one for other changes.
  storage().write_oplog.store(true);
  // Writing is on for this call, so the unchanged count below comes from the function itself and
  // not from the switch.
  EXPECT_EQ(set_index_expire_after_seconds(storage(), "db", "c", "t_1", 7), true);
  EXPECT_EQ(entries().size(), 1u);  // the fixture's insert
}

// --- collection drops and renames -------------------------------------------

TEST_F(Replay, DropIsAppliedWhetherOrNotThereIsSomethingToDrop) {
  // Two bystanders: another collection of the same database, and a collection of the same name in
  // another database. Neither may be touched.
  ASSERT_TRUE(insert(storage(), "db", "d", {encode({{"_id", i32(1)}})}, true));
  ASSERT_TRUE(insert(storage(), "keep", "c", {encode({{"_id", i32(1)}})}, true));
  Document drop{{"drop", Value("c")}};
  // The second round finds nothing left to drop and must answer the same.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(replay_oplog_entry(storage(), command(drop)), true) << round;
    EXPECT_EQ(collection_exists(storage(), "db", "c"), false);
    EXPECT_EQ(collection_exists(storage(), "db", "d"), true);
  }
  // Any value marks the command. A database drop is logged with a drop
  // entry for each collection it dropped; by itself it changes nothing, as
  // the database may hold collections made after it.
  Document drop_database{{"dropDatabase", Value("ignored")}};
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(replay_oplog_entry(storage(), command(drop_database)), true) << round;
    EXPECT_EQ(collection_exists(storage(), "db", "d"), true);
    EXPECT_EQ(docs_of(storage(), "keep", "c").size(), 1u);
  }
}

struct RenameCase {
  std::string name;
  Document o;
  // The existing target holds _id 2 and the source _id 1, so the document found afterwards tells
  // which of the two collections survived.
  bool target_existed;
  std::vector<Document> source_after;  // db.c
  std::vector<Document> target_after;  // other.t.x
  friend void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.name; }
};

class ReplayRename : public Replay, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(ReplayRename, MovesTheCollectionAcrossDatabases) {
  const RenameCase& c = GetParam();
  if (c.target_existed) {
    ASSERT_TRUE(insert(storage(), "other", "t.x", {encode({{"_id", i32(2)}})}, true));
  }
  // Applied however the rename answers, and again once it is done.
  ASSERT_EQ(replay_oplog_entry(storage(), entry("c", "ignored.$cmd", c.o)), true);
  // After a successful rename the source is gone. In the DropTarget case this second replay must
  // not drop the target either, since by now that is the moved collection.
  ASSERT_EQ(replay_oplog_entry(storage(), entry("c", "ignored.$cmd", c.o)), true);
  // The entry's own namespace names a database that is not involved; source and target both come
  // from o.
  EXPECT_EQ(docs_of(storage(), "db", "c"), c.source_after);
  EXPECT_EQ(docs_of(storage(), "other", "t.x"), c.target_after);
}

// The target splits at its first dot into the database "other" and the collection "t.x".
const Document kRename{{"renameCollection", Value("db.c")}, {"to", Value("other.t.x")}};

Document rename_with(Document extra) {
  Document o = kRename;
  for (const core::Field& field : extra) o.append(field.name, field.value);
  return o;
}

// Without dropTarget an existing target stops the rename and both collections stay, though the
// entry still counts as applied. The presence of the field is enough to have the target dropped. A
// missing or non-string "to" leaves the source where it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayRename,
    ::testing::Values(
        RenameCase{"ToANewCollection", kRename, false, {}, {kDoc1}},
        RenameCase{"TargetExists", kRename, true, {kDoc1}, {with_id(2)}},
        RenameCase{"DropTarget", rename_with({{"dropTarget", Value(true)}}), true, {}, {kDoc1}},
        // Its value is not looked at.
        RenameCase{"DropTargetFalse", rename_with({{"dropTarget", Value(false)}}), true, {},
                   {kDoc1}},
        RenameCase{"WithoutTo", Document{{"renameCollection", Value("db.c")}}, false, {kDoc1}, {}},
        RenameCase{"ToNotAString", Document{{"renameCollection", Value("db.c")}, {"to", i32(1)}},
                   false, {kDoc1}, {}}),
    [](const auto& info) { return info.param.name; });

// --- entries and the collection they were written for ----------------------

core::Bytes uuid_of(Storage& storage, std::string_view db, std::string_view coll) {
  auto options = get_collection_options(storage, db, coll);
  if (!options) throw std::runtime_error(options.error().display());
  auto uuid = meta_uuid(*options);
  // Empty bytes stand for "no UUID"; a real one has 16 bytes, so the two cannot be confused.
  return uuid.value_or(core::Bytes());
}

// As long as a real UUID, so an entry carrying it is refused for its value and not for its form.
const core::Bytes kOtherUuid(16, 'u');

// Binary subtype 4 is BSON's type for UUIDs.
Document with_ui(Document entry, const core::Bytes& uuid) {
  entry.append("ui", Value(core::Binary{4, uuid}));
  return entry;
}

struct UuidCase {
  std::string name;
  // A function and not a finished document, because the case table is built before SetUp has made
  // the collection and its UUID.
  std::function<Document(const core::Bytes& c_uuid)> entry;
  bool applied;
  std::vector<Document> c_after;
  friend void PrintTo(const UuidCase& c, std::ostream* os) { *os << c.name; }
};

class ReplayByUuid : public Replay, public ::testing::WithParamInterface<UuidCase> {};

TEST_P(ReplayByUuid, AppliesOnlyToTheCollectionTheEntryWasWrittenFor) {
  const UuidCase& c = GetParam();
  const core::Bytes c_uuid = uuid_of(storage(), "db", "c");
  // Guards the cases with a foreign UUID: a collection without one would take over the entry's,
  // and nothing would be refused.
  ASSERT_EQ(c_uuid.size(), 16u);
  // A mismatch is answered with false and not with an error, so recovery can go on to the next
  // entry.
  EXPECT_EQ(replay_oplog_entry(storage(), c.entry(c_uuid)), c.applied);
  EXPECT_EQ(docs(), c.c_after);
}

// The foreign-UUID cases cover an insert, a delete, a drop and a rename; the insert and the rename
// are also shown succeeding with the right UUID.
INSTANTIATE_TEST_SUITE_P(
    Entries, ReplayByUuid,
    ::testing::Values(
        UuidCase{"InsertIntoItsCollection",
                 [](const core::Bytes& u) { return with_ui(entry("i", "db.c", with_id(2)), u); },
                 true, {kDoc1, with_id(2)}},
        UuidCase{"InsertIntoAnotherCollectionOfTheName",
                 [](const core::Bytes&) {
                   return with_ui(entry("i", "db.c", with_id(2)), kOtherUuid);
                 },
                 false, {kDoc1}},
        UuidCase{"DeleteFromAnotherCollectionOfTheName",
                 [](const core::Bytes&) {
                   return with_ui(entry("d", "db.c", with_id(1)), kOtherUuid);
                 },
                 false, {kDoc1}},
        UuidCase{"DropOfAnotherCollectionOfTheName",
                 [](const core::Bytes&) {
                   return with_ui(command(Document{{"drop", Value("c")}}), kOtherUuid);
                 },
                 false, {kDoc1}},
        UuidCase{"RenameOfAnotherCollectionOfTheName",
                 [](const core::Bytes&) { return with_ui(command(kRename), kOtherUuid); }, false,
                 {kDoc1}},
        UuidCase{"RenameOfItsCollection",
                 [](const core::Bytes& u) { return with_ui(command(kRename), u); }, true, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Replay, AMissingCollectionIsMadeWithTheEntrysUuid) {
  // The new collection takes its UUID from the entry. With one of its own, later entries for the
  // same collection would no longer match it.
  ASSERT_EQ(replay_oplog_entry(storage(), with_ui(entry("i", "db.n", with_id(1)), kOtherUuid)),
            true);
  EXPECT_EQ(uuid_of(storage(), "db", "n"), kOtherUuid);
  // An update or delete finds nothing to change and makes nothing.
  const core::Bytes gone(16, 'g');
  // Answers false because the collection itself is missing. Compare the DeleteMissing case, where
  // the collection exists, the document does not, and the answer is true.
  EXPECT_EQ(replay_oplog_entry(storage(), with_ui(entry("d", "db.g", with_id(1)), gone)), false);
  EXPECT_EQ(collection_exists(storage(), "db", "g"), false);
}

TEST_F(Replay, ACollectionWithoutUuidTakesTheEntrys) {
  // Setting empty options makes the collection. Oplog writing is off at this point, so it gets no
  // UUID.
  ASSERT_TRUE(set_collection_options(storage(), "db", "bare", Document{}));
  ASSERT_TRUE(uuid_of(storage(), "db", "bare").empty());
  // Having no UUID is not a mismatch: the entry is applied, and its UUID is adopted by the
  // existing collection.
  ASSERT_EQ(replay_oplog_entry(storage(), with_ui(entry("i", "db.bare", with_id(1)), kOtherUuid)),
            true);
  EXPECT_EQ(uuid_of(storage(), "db", "bare"), kOtherUuid);
  EXPECT_EQ(docs_of(storage(), "db", "bare"), std::vector<Document>{with_id(1)});
}

// --- supporting operations ---------------------------------------------------

TEST(SplitNamespace, CutsAtTheFirstDot) {
  using Split = std::pair<std::string, std::string>;
  EXPECT_EQ(split_namespace("db.c"), (Split{"db", "c"}));
  // Collection names may contain dots, so whatever follows the first one belongs to the
  // collection.
  EXPECT_EQ(split_namespace("db.c.d"), (Split{"db", "c.d"}));
  EXPECT_EQ(split_namespace("db.$cmd"), (Split{"db", "$cmd"}));
  // Without a dot the whole text is the database, which gives the same pair as "db." below.
  EXPECT_EQ(split_namespace("db"), (Split{"db", ""}));
  EXPECT_EQ(split_namespace(""), (Split{"", ""}));
  EXPECT_EQ(split_namespace(".c"), (Split{"", "c"}));
  EXPECT_EQ(split_namespace("db."), (Split{"db", ""}));
}

TEST(StripKeys, LeaveTheOtherFieldsInOrder) {
  // The command's own keys stand between the options here, so the test also shows that removing
  // them does not disturb the order of the rest.
  Document create{{"size", i32(1)}, {"create", Value("c")}, {"idIndex", i32(0)},
                  {"capped", Value(true)}};
  EXPECT_EQ(field_names(strip_command_keys(create)), (std::vector<std::string>{"size", "capped"}));
  Document spec{{"v", i32(2)}, {"unique", Value(true)}, {"key", Value(Document{})},
                {"name", Value("n")}, {"sparse", Value(false)}};
  EXPECT_EQ(field_names(strip_index_spec_keys(spec)),
            (std::vector<std::string>{"unique", "sparse"}));
  Document coll_mod{{"collMod", Value("c")}, {"index", i32(1)}, {"validator", Value(Document{})}};
  EXPECT_EQ(field_names(strip_collmod_keys(coll_mod)), (std::vector<std::string>{"validator"}));
  EXPECT_TRUE(strip_collmod_keys(Document{{"collMod", Value("c")}}).empty());
  // _id is found although it is not the first field.
  EXPECT_EQ(clone_id_value(Document{{"a", i32(1)}, {"_id", Value("x")}}), Value("x"));
  // A document without _id gives an empty optional, which is distinct from an _id that is null.
  EXPECT_EQ(clone_id_value(Document{{"a", i32(1)}}), std::nullopt);
}

// --- replaying a whole oplog -------------------------------------------------

// Writes of every kind on the fixture's handle (oplog on), whose entries are
// then replayed into a second home.
void write_history(Storage& storage) {
  // SetUp turned writing off. Without this the history would leave no entries to replay.
  storage.write_oplog.store(true);
  auto ok = [](const auto& result) {
    if (!result) throw std::runtime_error(result.error().display());
  };
  ok(create_collection_with_options(storage, "db", "made",
                                    Document{{"validationLevel", Value("moderate")}}));
  std::vector<core::Bytes> batch;
  // Five documents, 2 to 6, with n equal to the _id and one tag. The fixture's _id 1 has no n.
  for (std::int32_t id = 2; id <= 6; ++id) {
    batch.push_back(encode({{"_id", i32(id)}, {"n", i32(id)}, {"tags", Value(Array{i32(id)})}}));
  }
  ok(insert(storage, "db", "c", batch, true));
  ok(create_index(storage, "db", "c", "n_1", Document{{"n", i32(1)}},
                  Document{{"unique", Value(true)}}));
  ok(create_index(storage, "db", "c", "tags_1", Document{{"tags", i32(1)}}, {}));
  // Matches 4, 5 and 6 and makes their n 14, 15 and 16. Replaying the $inc itself a second time
  // would give 24, so the entries have to carry results for both rounds to end alike.
  ok(update_matching(storage, "db", "c", Document{{"n", Value(Document{{"$gte", i32(4)}})}},
                     Document{{"$inc", Value(Document{{"n", i32(10)}})},
                              {"$push", Value(Document{{"tags", Value("x")}})},
                              {"$unset", Value(Document{{"a", i32(1)}})}},
                     true, false));
  // Replaces the document, so its tags are gone afterwards.
  ok(update_matching(storage, "db", "c", Document{{"_id", i32(2)}},
                     Document{{"_id", i32(2)}, {"n", i32(2)}, {"replaced", Value(true)}}, false,
                     false));
  // No document has _id 7, so the upsert inserts one with n = 70.
  ok(update_matching(storage, "db", "c", Document{{"_id", i32(7)}},
                     Document{{"$set", Value(Document{{"n", i32(70)}})}}, false, true));
  ok(delete_matching(storage, "db", "c", Document{{"_id", i32(3)}}, 1));
  // Leaves n_1 as the one index to be found after the replay.
  ok(drop_index(storage, "db", "c", "tags_1"));
  ok(coll_mod(storage, "db", "c", Document{{"validationAction", Value("warn")}}));
  // This collection and the database below are made and dropped again. A replay that lost a drop
  // would show up in the list of collections.
  ok(insert(storage, "db", "gone", {encode({{"_id", i32(1)}})}, true));
  ok(drop_collection(storage, "db", "gone"));
  ok(insert(storage, "dropped", "c", {encode({{"_id", i32(1)}})}, true));
  ok(drop_database(storage, "dropped"));
}

struct TablesState {
  std::vector<Document> c;
  std::vector<Document> made;
  std::vector<std::string> index_names;
  Document c_options;
  Document made_options;
  // Full names, so that a collection turning up again in the dropped database is seen too.
  std::vector<std::string> collections;  // of db and dropped
  bool operator==(const TablesState&) const = default;
};

TablesState tables_state(Storage& storage) {
  TablesState state;
  state.c = docs_of(storage, "db", "c");
  state.made = docs_of(storage, "db", "made");
  for (const IndexSpec& spec : indexes_of(storage, "db", "c")) state.index_names.push_back(spec.name);
  auto c_options = get_collection_options(storage, "db", "c");
  auto made_options = get_collection_options(storage, "db", "made");
  // Throws, because comparing the states would mean nothing if one of them could not be read.
  if (!c_options || !made_options) throw std::runtime_error("options");
  // UUIDs are made only while the oplog is written.
  c_options->remove("uuid");
  made_options->remove("uuid");
  state.c_options = *c_options;
  state.made_options = *made_options;
  for (std::string_view db : {"db", "dropped"}) {
    auto names = list_collections(storage, db);
    if (!names) throw std::runtime_error(names.error().display());
    for (const std::string& name : *names) {
      state.collections.push_back(std::string(db) + "." + name);
    }
  }
  return state;
}

TEST_F(Replay, AWholeOplogReplayedTwiceRebuildsTheTables) {
  write_history(storage());
  // Includes the fixture's insert from SetUp as the first entry; without it the second home would
  // lack _id 1.
  auto written = entries();
  // Guards against a history that was not logged, with which the replay loop would have little or
  // nothing to check.
  ASSERT_GT(written.size(), 10u);
  TablesState original = tables_state(storage());

  testing::TempHome other;
  auto opened = Storage::open(other.path());
  ASSERT_TRUE(opened);
  Storage& replica = **opened;
  // Has to come before the replay, or the second home would log the replayed changes as its own.
  replica.write_oplog.store(false);
  // The second round runs the early entries against the final tables: inserts meet documents that
  // are already there, and dropped collections are made and dropped once more.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [seq, doc] : written) {
      auto answer = replay_oplog_entry(replica, doc);
      // An answer of false is accepted, since a repeated entry may have nothing to do. An error is
      // not.
      ASSERT_TRUE(answer) << "round " << round << " seq " << seq << ": "
                          << answer.error().debug();
    }
    TablesState got = tables_state(replica);
    EXPECT_EQ(got.c, original.c) << "round " << round;
    EXPECT_EQ(got.made, original.made) << "round " << round;
    EXPECT_EQ(got.index_names, original.index_names) << "round " << round;
    EXPECT_EQ(got.c_options, original.c_options) << "round " << round;
    EXPECT_EQ(got.made_options, original.made_options) << "round " << round;
    EXPECT_EQ(got.collections, original.collections) << "round " << round;
  }
  // The unique index came back with its entries: a clash is still refused.
  auto clash = update_matching(replica, "db", "c", Document{{"_id", i32(5)}},
                               Document{{"$set", Value(Document{{"n", i32(14)}})}}, false, false);
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().is(StorageErrorKind::DuplicateKey));
}

}  // namespace
}  // namespace orvandel::storage

// The catalog held in memory against the rows it stands for: after every
// kind of catalog change (committed, rolled back, replayed, or a multikey
// mark set by an ordinary write) the catalog served to a call equals what
// the rows say, and a collection left alone keeps being served from memory.
// Then many threads reading, writing and changing one collection's catalog
// at once, where any stale catalog shows as a missed or repeated document.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/ddl/collections.hpp"
#include "storage/ddl/expire_after.hpp"
#include "storage/index/collection_catalog.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/query/find.hpp"
#include "storage/recovery/replay.hpp"
#include "storage/write/byid.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

using core::Array;
using core::Document;
using core::Value;
using testing_support::encode;

Value i32(std::int32_t v) { return Value(v); }

std::vector<std::int32_t> ids_of(const std::vector<core::Bytes>& docs) {
  std::vector<std::int32_t> ids;
  for (const core::Bytes& bytes : docs) {
    auto doc = core::decode_document(bytes);
    if (!doc) throw std::runtime_error(doc.error().message);
    ids.push_back(doc->get("_id")->get<std::int32_t>());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void expect_same(const CollectionCatalog& served, const CollectionCatalog& rows,
                 const std::string& what) {
  EXPECT_EQ(served.exists, rows.exists) << what;
  EXPECT_EQ(served.meta, rows.meta) << what;
  EXPECT_EQ(served.oplog, rows.oplog) << what;
  ASSERT_EQ(served.indexes.size(), rows.indexes.size()) << what;
  for (std::size_t i = 0; i < rows.indexes.size(); ++i) {
    EXPECT_EQ(served.indexes[i].name, rows.indexes[i].name) << what;
    EXPECT_EQ(served.indexes[i].key, rows.indexes[i].key) << what;
    EXPECT_EQ(served.indexes[i].options, rows.indexes[i].options) << what;
  }
  ASSERT_EQ(served.write_specs.size(), rows.write_specs.size()) << what;
  for (std::size_t i = 0; i < rows.write_specs.size(); ++i) {
    EXPECT_EQ(served.write_specs[i].name, rows.write_specs[i].name) << what;
    EXPECT_EQ(served.write_specs[i].key_pattern, rows.write_specs[i].key_pattern) << what;
    EXPECT_EQ(served.write_specs[i].enforces_unique(), rows.write_specs[i].enforces_unique())
        << what;
  }
}

class CatalogCacheTest : public testing_support::OpenStorage {
 protected:
  // A session with its transaction begun.
  wt::WtSession in_transaction() {
    auto s = session();
    EXPECT_TRUE(s.begin_transaction());
    return s;
  }

  // The catalog as `scope` is served it in the session's transaction.
  static CatalogSnapshot read_through(wt::WtSession& s, CatalogChangeScope& scope,
                                      std::string_view db, std::string_view coll) {
    auto catalog = collection_catalog(s, scope, db, coll);
    if (!catalog) throw std::runtime_error(catalog.error().display());
    return *catalog;
  }

  // The catalog as a call gets it: in a scope, in a transaction.
  CatalogSnapshot served(std::string_view db, std::string_view coll) {
    CatalogChangeScope scope(storage().catalog_cache);
    auto s = in_transaction();
    return read_through(s, scope, db, coll);
  }

  CatalogSnapshot from_rows(std::string_view db, std::string_view coll) {
    auto s = session();
    auto catalog = load_collection_catalog(s, db, coll);
    if (!catalog) throw std::runtime_error(catalog.error().display());
    return *catalog;
  }

  // Served equals the rows, and a second call is served from memory (only
  // existing collections are kept).
  void expect_coherent(std::string_view db, std::string_view coll, const std::string& what) {
    CatalogSnapshot first = served(db, coll);
    expect_same(*first, *from_rows(db, coll), what + " " + std::string(coll));
    EXPECT_EQ(storage().catalog_cache.holds(db, coll), first->exists) << what;
    if (first->exists) {
      EXPECT_EQ(served(db, coll).get(), first.get()) << what << ": not kept";
    }
  }

  void seed() {
    ASSERT_TRUE(insert(storage(), "db", "c",
                       {encode(Document{{"_id", i32(1)}, {"a", i32(1)}, {"t", i32(5)}})}, true));
    ASSERT_TRUE(create_index(storage(), "db", "c", "a_1", Document{{"a", i32(1)}}, {}));
    ASSERT_TRUE(create_index(storage(), "db", "c", "t_1", Document{{"t", i32(1)}}, {}));
  }

  // Fills the cache for the collections a change may touch.
  void warm() {
    for (std::string_view coll : {"c", "d", "r"}) (void)served("db", coll);
  }
};

struct CatalogChange {
  const char* name;
  std::function<void(Storage&)> run;
};

void ok(const auto& result) { ASSERT_TRUE(result) << result.error().display(); }

// A replayed entry must have been applied, or the case shows nothing.
void applied(const Result<bool>& result) {
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(*result) << "not applied";
}

Document command_entry(Document o) {
  return oplog_entry_doc("c", command_ns("db"), std::nullopt, std::move(o));
}

const std::vector<CatalogChange>& catalog_changes() {
  static const std::vector<CatalogChange> changes = {
      {"create",
       [](Storage& s) {
         ok(create_collection_with_options(s, "db", "r",
                                           Document{{"capped", Value(true)}, {"size", i32(4096)}}));
       }},
      {"implicit create",
       [](Storage& s) {
         ok(insert(s, "db", "r", {encode(Document{{"_id", i32(1)}})}, true));
       }},
      {"drop", [](Storage& s) { ok(drop_collection(s, "db", "c")); }},
      {"drop database", [](Storage& s) { ok(drop_database(s, "db")); }},
      {"rename", [](Storage& s) { ok(rename_collection(s, "db", "c", "db", "d", false)); }},
      {"create index",
       [](Storage& s) {
         ok(create_index(s, "db", "c", "b_1", Document{{"b", i32(1)}},
                         Document{{"unique", Value(true)}}));
       }},
      {"drop index", [](Storage& s) { ok(drop_index(s, "db", "c", "a_1")); }},
      {"drop all indexes", [](Storage& s) { ok(drop_all_indexes(s, "db", "c")); }},
      {"set options",
       [](Storage& s) {
         ok(set_collection_options(s, "db", "c", Document{{"validator", Value(Document{})}}));
       }},
      {"collMod",
       [](Storage& s) {
         ok(coll_mod(s, "db", "c",
                     Document{{"changeStreamPreAndPostImages",
                               Value(Document{{"enabled", Value(true)}})}}));
       }},
      {"expireAfterSeconds",
       [](Storage& s) { ok(set_index_expire_after_seconds(s, "db", "c", "a_1", 60)); }},
      {"uuid",
       [](Storage& s) {
         s.write_oplog = false;  // creation then gives no uuid ...
         ok(create_collection(s, "db", "r"));
         s.write_oplog = true;
         ok(collection_uuid(s, "db", "r"));  // ... this does
       }},
      {"multikey by insert",
       [](Storage& s) {
         ok(insert(s, "db", "c",
                   {encode(Document{{"_id", i32(2)}, {"t", Value(Array{i32(6), i32(7)})}})}, true));
       }},
      {"multikey by update",
       [](Storage& s) {
         ok(update_matching(
             s, "db", "c", Document{{"_id", i32(1)}},
             Document{{"$set", Value(Document{{"t", Value(Array{i32(5), i32(8)})}})}}, false,
             false));
       }},
      {"replayed create",
       [](Storage& s) {
         applied(replay_oplog_entry(
             s, command_entry(Document{
                    {"create", Value("r")}, {"capped", Value(true)}, {"size", i32(1024)}})));
       }},
      {"replayed createIndexes",
       [](Storage& s) {
         Document spec{
             {"v", i32(2)}, {"key", Value(Document{{"b", i32(1)}})}, {"name", Value("b_1")}};
         applied(replay_oplog_entry(
             s, command_entry(Document{{"createIndexes", Value("c")},
                                       {"indexes", Value(Array{Value(spec)})}})));
       }},
      {"replayed dropIndexes",
       [](Storage& s) {
         applied(replay_oplog_entry(
             s, command_entry(Document{{"dropIndexes", Value("c")}, {"index", Value("a_1")}})));
       }},
      {"replayed rename",
       [](Storage& s) {
         applied(replay_oplog_entry(s, command_entry(Document{{"renameCollection", Value("db.c")},
                                                              {"to", Value("db.d")}})));
       }},
      {"replayed multikey insert",
       [](Storage& s) {
         applied(replay_oplog_entry(
             s, oplog_entry_doc("i", "db.c", std::nullopt,
                                Document{{"_id", i32(3)}, {"t", Value(Array{i32(1), i32(2)})}})));
       }},
  };
  return changes;
}

TEST_F(CatalogCacheTest, EveryKindOfChangeLeavesTheServedCatalogEqualToTheRows) {
  for (const CatalogChange& change : catalog_changes()) {
    SCOPED_TRACE(change.name);
    ASSERT_TRUE(drop_database(storage(), "db"));
    seed();
    warm();
    change.run(storage());
    for (std::string_view coll : {"c", "d", "r"}) expect_coherent("db", coll, change.name);
  }
}

TEST_F(CatalogCacheTest, AnUntouchedCollectionStaysCachedAcrossOtherCollectionsChanges) {
  seed();
  CatalogSnapshot before = served("db", "c");
  ASSERT_TRUE(create_index(storage(), "db", "other", "x_1", Document{{"x", i32(1)}}, {}));
  ASSERT_TRUE(drop_collection(storage(), "db", "other"));
  EXPECT_EQ(served("db", "c").get(), before.get());
}

TEST_F(CatalogCacheTest, ARolledBackChangeIsNeverServed) {
  seed();
  warm();
  // The implicit creation writes the row, then the options cannot be
  // encoded: the transaction rolls back with the row in it.
  auto refused =
      set_collection_options(storage(), "db", "r", Document{{std::string("x\0y", 3), i32(1)}});
  ASSERT_FALSE(refused);
  expect_coherent("db", "r", "failed set_collection_options");
  EXPECT_FALSE(served("db", "r")->exists);
  auto exists = collection_exists(storage(), "db", "r");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
}

TEST_F(CatalogCacheTest, ARolledBackMultikeyMarkIsNeverServed) {
  seed();
  ASSERT_TRUE(
      insert(storage(), "db", "c",
             {encode(Document{
                 {"_id", i32(2)}, {"t", i32(6)}, {"pad", Value(std::string(9u << 20, 'p'))}})},
             true));
  warm();
  // The first document is updated (and its array marks t_1 multikey), the
  // second would grow past the size limit: the whole update rolls back.
  const Document update{{"$set", Value(Document{{"t", Value(Array{i32(5), i32(6)})},
                                                {"pad2", Value(std::string(8u << 20, 'q'))}})}};
  auto failed = update_matching(storage(), "db", "c", Document{}, update, true, false);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(StorageErrorKind::DocumentTooLarge)) << failed.error().display();
  expect_coherent("db", "c", "rolled back update");
  for (const IndexSpec& index : served("db", "c")->indexes) {
    EXPECT_EQ(index.options.get("multikey"), nullptr) << index.name;
  }
}

TEST_F(CatalogCacheTest, AnIndexMadeMultikeyByAnInsertStillReturnsEachDocumentOnce) {
  seed();
  ASSERT_TRUE(
      insert(storage(), "db", "c", {encode(Document{{"_id", i32(2)}, {"t", i32(9)}})}, true));
  const Document any_t{{"t", Value(Document{{"$gte", i32(0)}})}};
  auto before = find_matching(storage(), "db", "c", any_t);  // fills the cache
  ASSERT_TRUE(before);
  EXPECT_EQ(ids_of(*before), (std::vector<std::int32_t>{1, 2}));
  ASSERT_TRUE(insert(
      storage(), "db", "c",
      {encode(Document{{"_id", i32(3)}, {"t", Value(Array{i32(1), i32(2), i32(3)})}})}, true));
  auto after = find_matching(storage(), "db", "c", any_t);
  ASSERT_TRUE(after);
  EXPECT_EQ(ids_of(*after), (std::vector<std::int32_t>{1, 2, 3}));
  auto counted = count_matching(storage(), "db", "c", any_t);
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 3u);
  expect_coherent("db", "c", "multikey insert");
}

// Scopes open at once on one thread, as a DDL operation's own scope and its
// write frame attempt's are: a scope opened while another has an open change
// reads the rows and keeps nothing, and a scope whose snapshot began before
// another's change is neither served the kept catalog nor keeps its own
// older read, once that change is made.
TEST_F(CatalogCacheTest, ScopesOpenAtOnceOnOneThreadAreEachCoherent) {
  seed();
  ASSERT_TRUE(insert(storage(), "db", "e", {encode(Document{{"_id", i32(1)}})}, true));
  CatalogSnapshot kept = served("db", "c");
  ASSERT_EQ(kept->indexes.size(), 2u);

  CatalogChangeScope older(storage().catalog_cache);
  auto older_session = in_transaction();
  EXPECT_EQ(read_through(older_session, older, "db", "c").get(), kept.get())
      << "nothing changed yet: served from memory";
  {
    CatalogChangeScope changing(storage().catalog_cache);
    auto s = in_transaction();
    const Document row = index_catalog_row(
        Document{{"b", i32(1)}}, Document{{"entryFormat", i32(kIndexEntryFormat)}});
    ASSERT_TRUE(write_index_catalog_row(s, changing, "db", "c", "b_1", row));
    EXPECT_EQ(read_through(s, changing, "db", "c")->indexes.size(), 3u)
        << "a changing scope reads its own change";
    {
      CatalogChangeScope opened_meanwhile(storage().catalog_cache);
      auto t = in_transaction();
      CatalogSnapshot read = read_through(t, opened_meanwhile, "db", "c");
      EXPECT_NE(read.get(), kept.get()) << "served from memory during an open change";
      EXPECT_EQ(read->indexes.size(), 2u);
      (void)read_through(t, opened_meanwhile, "db", "e");
      EXPECT_FALSE(storage().catalog_cache.holds("db", "e")) << "kept during an open change";
    }
    ASSERT_TRUE(s.commit_transaction());
  }
  EXPECT_FALSE(storage().catalog_cache.holds("db", "c")) << "a closed change leaves its entry";

  // The older snapshot predates the change: it reads its own rows and keeps
  // nothing, so that no later scope is served them.
  EXPECT_EQ(read_through(older_session, older, "db", "c")->indexes.size(), 2u);
  EXPECT_FALSE(storage().catalog_cache.holds("db", "c")) << "an older read was kept";
  expect_coherent("db", "c", "after the change");
  EXPECT_EQ(served("db", "c")->indexes.size(), 3u);
}

TEST_F(CatalogCacheTest, AReopenedHandleServesWhatTheRowsSay) {
  seed();
  warm();
  ASSERT_TRUE(drop_index(storage(), "db", "c", "a_1"));
  reopen();
  expect_coherent("db", "c", "reopened");
  EXPECT_EQ(served("db", "c")->indexes.size(), 1u);
}

// Readers, writers and catalog changes on the same collections at once. The
// documents of `c` never change in what the readers look at, so every read
// has one answer whatever plan it takes; in `m` documents only come, each
// with two entries in the multikey index, so a read must list each once.
constexpr std::int32_t kDocs = 700;
constexpr std::int32_t kGroups = 7;
constexpr int kReaders = 4;
constexpr int kWriters = 2;
constexpr int kChangeRounds = 25;
constexpr std::int32_t kMultikeyDocs = 300;

class ConcurrentCatalogChanges : public CatalogCacheTest {
 protected:
  void SetUp() override {
    CatalogCacheTest::SetUp();
    std::vector<core::Bytes> docs;
    for (std::int32_t i = 0; i < kDocs; ++i) {
      docs.push_back(encode(Document{{"_id", i32(i)}, {"a", i32(i % kGroups)}, {"n", i32(0)}}));
    }
    ASSERT_TRUE(insert(storage(), "db", "c", docs, true));
    ASSERT_TRUE(create_index(storage(), "db", "m", "x_1", Document{{"x", i32(1)}}, {}));
  }

  void change_catalog(std::atomic<int>& running) {
    const Document a{{"a", i32(1)}};
    const Document a_n{{"a", i32(1)}, {"n", i32(1)}};
    for (int round = 0; round < kChangeRounds; ++round) {
      EXPECT_TRUE(create_index(storage(), "db", "c", "a_1", a, {}));
      EXPECT_TRUE(coll_mod(storage(), "db", "c", Document{{"round", i32(round)}}));
      EXPECT_TRUE(create_index(storage(), "db", "c", "a_1_n_1", a_n, {}));
      EXPECT_TRUE(drop_index(storage(), "db", "c", "a_1"));
      EXPECT_TRUE(create_index(storage(), "db", "m", "x_-1", Document{{"x", i32(-1)}}, {}));
      EXPECT_TRUE(drop_all_indexes(storage(), "db", "c"));
      EXPECT_TRUE(drop_index(storage(), "db", "m", "x_-1"));
      // A collection made and renamed away under the same names each round.
      EXPECT_TRUE(create_collection(storage(), "db", "tmp"));
      EXPECT_TRUE(rename_collection(storage(), "db", "tmp", "db", "gone", true));
    }
    running.fetch_sub(1);
  }

  void read_c(const std::atomic<int>& running, int reader) {
    for (int round = 0; running.load() > 0; ++round) {
      const std::int32_t group = (reader + round) % kGroups;
      auto found = find_matching(storage(), "db", "c", Document{{"a", i32(group)}});
      ASSERT_TRUE(found) << found.error().display();
      std::vector<std::int32_t> ids = ids_of(*found);
      ASSERT_EQ(ids.size(), static_cast<std::size_t>(kDocs / kGroups)) << "group " << group;
      for (std::size_t k = 0; k < ids.size(); ++k) {
        ASSERT_EQ(ids[k], group + kGroups * static_cast<std::int32_t>(k));
      }
      const Document by_a_n{{"a", i32(group)}, {"n", Value(Document{{"$gte", i32(0)}})}};
      auto counted = count_matching(storage(), "db", "c", by_a_n);
      ASSERT_TRUE(counted) << counted.error().display();
      ASSERT_EQ(*counted, static_cast<std::uint64_t>(kDocs / kGroups)) << "group " << group;
    }
  }

  void read_m(const std::atomic<int>& running) {
    const Document any_x{{"x", Value(Document{{"$gte", i32(-1000000)}})}};
    while (running.load() > 0) {
      auto found = find_matching(storage(), "db", "m", any_x);
      ASSERT_TRUE(found) << found.error().display();
      std::vector<std::int32_t> ids = ids_of(*found);
      ASSERT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end()) << "a repeated document";
    }
  }

  // Updates `c` (its `n`, never negative) and inserts into `m`, each
  // document with two index keys.
  void write(std::atomic<int>& running, int writer) {
    for (std::int32_t k = 0; k < kMultikeyDocs; ++k) {
      const std::int32_t id = writer * kMultikeyDocs + k;
      auto updated =
          update_matching(storage(), "db", "c", Document{{"_id", i32(id % kDocs)}},
                          Document{{"$inc", Value(Document{{"n", i32(1)}})}}, false, false);
      ASSERT_TRUE(updated) << updated.error().display();
      auto inserted = insert(
          storage(), "db", "m",
          {encode(Document{{"_id", i32(id)}, {"x", Value(Array{i32(id), i32(-id - 1)})}})}, true);
      ASSERT_TRUE(inserted && inserted->inserted == 1u);
    }
    running.fetch_sub(1);
  }
};

TEST_F(ConcurrentCatalogChanges, ReadsNeverMissOrRepeatDocumentsWhileTheCatalogChanges) {
  std::atomic<int> running{1 + kWriters};
  std::vector<std::thread> threads;
  for (int reader = 0; reader < kReaders; ++reader) {
    threads.emplace_back([&, reader] { read_c(running, reader); });
  }
  threads.emplace_back([&] { read_m(running); });
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] { write(running, writer); });
  }
  change_catalog(running);
  for (std::thread& thread : threads) thread.join();

  for (std::string_view coll : {"c", "m", "tmp", "gone"}) expect_coherent("db", coll, "after");
  auto all = find_matching(storage(), "db", "m",
                           Document{{"x", Value(Document{{"$gte", i32(-1000000)}})}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), static_cast<std::size_t>(kWriters * kMultikeyDocs));
}

}  // namespace
}  // namespace orvandel::storage

// The collection catalog: creation with its "c" entry, options, UUIDs,
// listing, and the answers for local.oplog.rs.
#include <gtest/gtest.h>

#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/table_access.hpp"
#include "storage/ddl/collections.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"

namespace orvandel::storage {
namespace {

using testing_support::field_names;

// Runs the catalog calls against the store that OpenStorage provides, then reads the outcome back
// through the options, the listings and the logged entries. The three helpers unwrap a result for
// comparison, recording a failure and returning an empty value when the call fails. Explicit
// creation and collMod log an entry, while a collection brought into being by asking for its UUID
// or setting its options logs none. Answers for the oplog collection and the local database also
// depend on the write_oplog switch, which tests flip on the live store. Where a test needs a
// particular stored row, it writes the row in a committed transaction first and then asks the
// catalog.
class Catalog : public testing_support::OpenStorage {
 protected:
  // The check is non-fatal because a gtest ASSERT cannot return a value from here. The streamed
  // error() is evaluated only when the check fails, so it is not called on a successful result.
  core::Document options(std::string_view db, std::string_view coll) {
    auto got = get_collection_options(storage(), db, coll);
    EXPECT_TRUE(got) << got.error().display();
    return got ? *got : core::Document();
  }
  std::vector<std::string> collections(std::string_view db) {
    auto names = list_collections(storage(), db);
    EXPECT_TRUE(names) << names.error().display();
    return names ? *names : std::vector<std::string>();
  }
  std::vector<std::string> databases() {
    auto names = list_databases(storage());
    EXPECT_TRUE(names) << names.error().display();
    return names ? *names : std::vector<std::string>();
  }
};

// The idIndex value expected as the last field of a create entry's "o", with or without options
// given.
const core::Document kIdIndex{
    {"v", std::int32_t{2}}, {"key", core::Document{{"_id", std::int32_t{1}}}}, {"name", "_id_"}};

// The returned bool tells whether this call created the collection: true the first time, false for
// the repeat, which is a success and not an error.
TEST_F(Catalog, CreateWritesTheRowAndOneCreateEntryOnce) {
  auto created = create_collection(storage(), "db", "c");
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_TRUE(*created);
  EXPECT_TRUE(*collection_exists(storage(), "db", "c"));

  auto read = entries();
  ASSERT_EQ(read.size(), 1u);
  const core::Document& entry = read[0].second;
  EXPECT_EQ(field_names(entry), (std::vector<std::string>{"op", "ns", "ui", "o", "ts", "wall"}));
  EXPECT_EQ(*entry.get("op")->as_string(), "c");
  EXPECT_EQ(*entry.get("ns")->as_string(), "db.$cmd");
  auto uuid = collection_uuid(storage(), "db", "c");
  ASSERT_TRUE(uuid);
  // collection_uuid returns the bare bytes; the entry wraps them as binary subtype 4.
  EXPECT_EQ(entry.get("ui")->get<core::Binary>(), (core::Binary{4, *uuid}));
  EXPECT_TRUE(core::identical(*entry.get("o"),
                              core::Document{{"create", "c"}, {"idIndex", kIdIndex}}));
  // The idIndex goes to the log entry only; the stored options hold just the uuid.
  EXPECT_TRUE(core::identical(options("db", "c"),
                              core::Document{{"uuid", core::Binary{4, *uuid}}}));

  auto again = create_collection(storage(), "db", "c");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // The repeated create must not log again, so the count stays at one.
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(Catalog, CreateWithOptionsStoresAndLogsThemInOrder) {
  core::Document given{{"capped", true}, {"size", std::int32_t{4096}}};
  ASSERT_TRUE(*create_collection_with_options(storage(), "db", "capped", given));
  core::Document stored = options("db", "capped");
  // The generated uuid is appended after the given options, whose order is kept.
  EXPECT_EQ(field_names(stored), (std::vector<std::string>{"capped", "size", "uuid"}));
  EXPECT_TRUE(*collection_is_capped(storage(), "db", "capped"));
  auto read = entries();
  ASSERT_EQ(read.size(), 1u);
  // The logged "o" puts the options between "create" and "idIndex" and leaves out the uuid that
  // was stored with them.
  EXPECT_TRUE(core::identical(
      *read[0].second.get("o"),
      core::Document{
          {"create", "capped"}, {"capped", true}, {"size", std::int32_t{4096}}, {"idIndex", kIdIndex}}));
}

// The sixteen bytes are given under subtype 3 and kept as they are, but the entry's "ui" carries
// them under subtype 4.
TEST_F(Catalog, GivenUuidOptionIsKeptAsTheCollectionsUuid) {
  core::Bytes mine(16, '\x42');
  ASSERT_TRUE(*create_collection_with_options(storage(), "db", "u",
                                              core::Document{{"uuid", core::Binary{3, mine}}}));
  EXPECT_EQ(*collection_uuid(storage(), "db", "u"), mine);
  auto read = entries();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].second.get("ui")->get<core::Binary>(), (core::Binary{4, mine}));
}

// With write_oplog off, a created collection has empty options and the oplog tail stays at 0.
// Asking for the UUID then writes one into the existing row, so collection_uuid is not a pure
// read.
TEST_F(Catalog, WithOplogOffCreationMakesNoUuidUntilAskedFor) {
  storage().write_oplog = false;
  ASSERT_TRUE(*create_collection(storage(), "db", "c"));
  EXPECT_TRUE(options("db", "c").empty());
  EXPECT_EQ(*oplog_tail_seq(storage()), 0);
  auto uuid = collection_uuid(storage(), "db", "c");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(field_names(options("db", "c")), (std::vector<std::string>{"uuid"}));
}

TEST_F(Catalog, CollectionUuidCreatesAMissingCollectionWithAVersion4Uuid) {
  EXPECT_FALSE(*collection_exists(storage(), "db", "new"));
  auto uuid = collection_uuid(storage(), "db", "new");
  ASSERT_TRUE(uuid) << uuid.error().display();
  ASSERT_EQ(uuid->size(), 16u);
  // The high half of byte 6 holds the version, 4, and the top two bits of byte 8 the variant,
  // binary 10. The unsigned cast matters for byte 8: 0x9A shifts to 2, but read as a signed char
  // it is -102 and would shift to -2.
  EXPECT_EQ(static_cast<std::uint8_t>((*uuid)[6]) >> 4, 4);
  EXPECT_EQ(static_cast<std::uint8_t>((*uuid)[8]) >> 6, 2);
  EXPECT_TRUE(*collection_exists(storage(), "db", "new"));
  // A second call returns the stored UUID; the next line asks for another name, which gets a
  // different one.
  EXPECT_EQ(*collection_uuid(storage(), "db", "new"), *uuid);
  EXPECT_NE(*collection_uuid(storage(), "db", "other"), *uuid);
  EXPECT_TRUE(entries().empty()) << "implicit creation logs nothing";
  // The shard table was created with the row.
  auto s = session();
  // Two layers are checked: the open itself must succeed, and the optional inside it must hold a
  // cursor, since an absent table is reported as an empty value.
  auto cursor = open_cursor_if_exists(s, doc_table_uri("db", "new"));
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(cursor->has_value());
}

// No create comes first, so the first call also makes the row, without a uuid. Updating "a" from 0
// to 1 keeps its second place, and a Null is stored as a value and does not remove the key.
TEST_F(Catalog, SetOptionsMergesInPlaceAndAppendsNewKeys) {
  ASSERT_TRUE(set_collection_options(
      storage(), "db", "c",
      core::Document{{"capped", true}, {"a", std::int32_t{0}}, {"b", std::int32_t{2}}}));
  ASSERT_TRUE(set_collection_options(storage(), "db", "c", core::Document{{"a", std::int32_t{1}}}));
  ASSERT_TRUE(set_collection_options(storage(), "db", "c", core::Document{{"c", core::Null{}}}));
  EXPECT_TRUE(core::identical(options("db", "c"), core::Document{{"capped", true},
                                                                  {"a", std::int32_t{1}},
                                                                  {"b", std::int32_t{2}},
                                                                  {"c", core::Null{}}}));
  EXPECT_TRUE(entries().empty());
}

TEST_F(Catalog, CollModMergesThenLogsItsOptions) {
  ASSERT_TRUE(coll_mod(storage(), "db", "c", core::Document{{"validator", core::Document{}}}));
  // Read after coll_mod, this must match the logged "ui", so the UUID in the entry is the one the
  // collection keeps.
  auto uuid = collection_uuid(storage(), "db", "c");
  auto read = entries();
  // The collection did not exist before, yet only the collMod is logged, with no create entry.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].second.get("ui")->get<core::Binary>().bytes, *uuid);
  EXPECT_TRUE(core::identical(*read[0].second.get("o"),
                              core::Document{{"collMod", "c"}, {"validator", core::Document{}}}));
}

// An int32 1 does not count as capped, and a missing collection answers false instead of an error.
TEST_F(Catalog, CappedOnlyForABooleanTrue) {
  ASSERT_TRUE(set_collection_options(storage(), "db", "int", core::Document{{"capped", std::int32_t{1}}}));
  ASSERT_TRUE(set_collection_options(storage(), "db", "yes", core::Document{{"capped", true}}));
  EXPECT_FALSE(*collection_is_capped(storage(), "db", "int"));
  EXPECT_TRUE(*collection_is_capped(storage(), "db", "yes"));
  EXPECT_FALSE(*collection_is_capped(storage(), "db", "missing"));
}

TEST_F(Catalog, OplogCollectionIsAnsweredFromTheSettingsWhileTheOplogIsWritten) {
  EXPECT_TRUE(options("db", "missing").empty());
  // The size is derived as max times 16384, so a limit of 10 entries below gives 163840.
  core::Document expected{{"capped", true},
                          {"size", std::int64_t{100000} * 16384},
                          {"max", std::int64_t{100000}}};
  EXPECT_TRUE(core::identical(options("local", "oplog.rs"), expected));
  EXPECT_TRUE(*collection_is_capped(storage(), "local", "oplog.rs"));
  // Its options are computed, not stored, so no catalog row exists for it.
  EXPECT_FALSE(*collection_exists(storage(), "local", "oplog.rs"));

  ASSERT_TRUE(set_oplog_max_entries(storage(), 10));
  EXPECT_TRUE(core::identical(
      options("local", "oplog.rs"),
      core::Document{{"capped", true}, {"size", std::int64_t{163840}}, {"max", std::int64_t{10}}}));
  // The limit is unsigned 64-bit but is reported as int64, so max is clamped to the int64 maximum,
  // and the product for size saturates there too instead of wrapping.
  ASSERT_TRUE(set_oplog_max_entries(storage(), std::numeric_limits<std::uint64_t>::max()));
  auto huge = options("local", "oplog.rs");
  EXPECT_EQ(huge.get("max")->get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(huge.get("size")->get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());

  storage().write_oplog = false;
  EXPECT_TRUE(options("local", "oplog.rs").empty());
  EXPECT_FALSE(*collection_is_capped(storage(), "local", "oplog.rs"));
}

// Creation order differs from the expected order: "a" comes before its extensions, and '.' (0x2E)
// sorts before 'b' (0x62). The databases "d" and "db2" share a prefix with "db", so a listing must
// match the whole database name.
TEST_F(Catalog, CollectionsOfOneDatabaseInByteOrder) {
  for (const char* name : {"ab", "a.b", "a", "system.x"}) {
    ASSERT_TRUE(create_collection(storage(), "db", name));
  }
  ASSERT_TRUE(create_collection(storage(), "db2", "z"));
  ASSERT_TRUE(create_collection(storage(), "d", "y"));
  EXPECT_EQ(collections("db"), (std::vector<std::string>{"a", "a.b", "ab", "system.x"}));
  EXPECT_EQ(collections("db2"), (std::vector<std::string>{"z"}));
  EXPECT_TRUE(collections("none").empty());
}

TEST_F(Catalog, DatabasesListLocalWhileTheOplogIsWritten) {
  EXPECT_EQ(databases(), (std::vector<std::string>{"local"}));
  ASSERT_TRUE(create_collection(storage(), "b", "x"));
  ASSERT_TRUE(create_collection(storage(), "a", "x"));
  ASSERT_TRUE(create_collection(storage(), "a", "y"));
  EXPECT_EQ(databases(), (std::vector<std::string>{"a", "b", "local"}));
  // A real row in local must not make the name appear twice, and it keeps local listed once the
  // oplog is off.
  ASSERT_TRUE(create_collection(storage(), "local", "startup_log"));
  EXPECT_EQ(databases(), (std::vector<std::string>{"a", "b", "local"}));
  storage().write_oplog = false;
  EXPECT_EQ(databases(), (std::vector<std::string>{"a", "b", "local"}));
  auto s = session();
  // Removing the last row of local while the oplog is off takes away both reasons to list it.
  testing::commit_in_transaction(s, [&] {
    auto cursor = s.open_cursor("table:orvandel_collections");
    ASSERT_TRUE(cursor && cursor->set_key_ss("local", "startup_log"));
    ASSERT_TRUE(cursor->remove());
  });
  EXPECT_EQ(databases(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Catalog, EnsureCollectionLeavesAnExistingRowAlone) {
  auto scope = catalog_scope();
  auto s = session();
  testing::commit_in_transaction(s, [&] {
    ASSERT_TRUE(put_collection_meta(s, scope, "db", "c", core::Document{{"k", std::int32_t{1}}}));
  });
  // The existing row has no uuid, and ensure_collection must not add one or replace the options.
  testing::commit_in_transaction(
      s, [&] { ASSERT_TRUE(ensure_collection(s, scope, "db", "c", false, ignore_blocking())); });
  EXPECT_TRUE(core::identical(options("db", "c"), core::Document{{"k", std::int32_t{1}}}));
  EXPECT_FALSE(*is_timeseries_collection(s, "db", "c"));
  testing::commit_in_transaction(s, [&] {
    // An empty timeseries document is enough; its presence is what marks the collection.
    ASSERT_TRUE(put_collection_meta(s, scope, "db", "t",
                                    core::Document{{"timeseries", core::Document{}}}));
  });
  EXPECT_TRUE(*is_timeseries_collection(s, "db", "t"));
}

TEST_F(Catalog, UndecodableRowIsABsonError) {
  auto s = session();
  // The row is written through a raw cursor because the catalog calls take a core::Document and
  // could not store such bytes.
  testing::commit_in_transaction(s, [&] {
    auto cursor = s.open_cursor("table:orvandel_collections");
    ASSERT_TRUE(cursor && cursor->set_key_ss("db", "bad"));
    cursor->set_value_u("\x07\x00\x00\x00\x10\x00");
    ASSERT_TRUE(cursor->insert());
  });
  // Called directly, not through options(), which would record the expected error as a test
  // failure.
  auto got = get_collection_options(storage(), "db", "bad");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(StorageErrorKind::Bson));
}

}  // namespace
}  // namespace orvandel::storage

// A handle whose reserve of free space is out of reach from the start: the
// first write is refused with DiskFull and the handle goes on; the drainers
// give up the entries they are handed instead of writing them, which stops
// the handle, and after the release the next open marks those entries as
// lost.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/disk_space.hpp"
#include "storage/common/storage.hpp"
#include "tests/cpp/storage/support/disk_trip.hpp"
#include "tests/cpp/storage/support/drainer_items.hpp"
#include "tests/cpp/storage/support/homes.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

Result<StorageHandle> open_async(const std::string& home) {
  StorageOptions options;
  options.oplog_async = true;
  return open_storage(home, std::move(options));
}

TEST(DiskReserve, EntriesGivenUpForWantOfRoomAreMarkedAfterTheRelease) {
  orvandel::testing::TempHome home;
  std::int64_t given_up_seq = 0;
  {
    const auto free = free_disk_bytes(home.path());
    ASSERT_TRUE(free);
    ::setenv("ORVANDEL_DISK_RESERVE_BYTES", std::to_string(*free + (1ULL << 40)).c_str(), 1);
    // An open with nothing left to mark writes only its session's row,
    // which the reserve does not refuse.
    auto opened = open_async(home.path());
    ::unsetenv("ORVANDEL_DISK_RESERVE_BYTES");
    ASSERT_TRUE(opened) << opened.error().display();
    StorageHandle storage = std::move(*opened);

    core::Document doc;
    doc.append("_id", 1);
    auto refused = insert_one(*storage, "db", "c", orvandel::testing::bson(doc));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull)) << refused.error().debug();
    EXPECT_EQ(refusal_error(*storage), std::nullopt);
    EXPECT_EQ(panic_error(*storage), std::nullopt);

    given_up_seq = orvandel::testing::hand_entry_to_drainer(*storage);
    EXPECT_TRUE(orvandel::testing::wait_for_empty_drain_queue(*storage));
    {
      std::scoped_lock guard(storage->runtime->oplog.mutex);
      EXPECT_EQ(storage->runtime->oplog.state.given_up, 1);
    }
    auto refusal = refusal_error(*storage);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->display().find("the handle takes no more calls"), std::string::npos)
        << refusal->display();
  }

  auto reopened = open_async(home.path());
  ASSERT_TRUE(reopened) << reopened.error().display();
  StorageHandle storage = std::move(*reopened);
  EXPECT_EQ(refusal_error(*storage), std::nullopt);
  auto read = read_oplog(*storage, 0, 1000);
  ASSERT_TRUE(read) << read.error().display();
  // Nothing of the refused write was stored: the only entry is the open's
  // mark of the number given up.
  ASSERT_EQ(read->size(), 1u);
  auto [seq, bytes] = read->front();
  EXPECT_EQ(seq, given_up_seq);
  auto entry = core::decode_document(bytes);
  ASSERT_TRUE(entry);
  const core::Value* o = entry->get("o");
  ASSERT_TRUE(o != nullptr && o->is_document());
  const core::Value* msg = o->as_document()->get("msg");
  ASSERT_TRUE(msg != nullptr && msg->as_string() != nullptr);
  EXPECT_EQ(*msg->as_string(), "lost oplog entry");
  auto found = find_by_id(*storage, "db", "c", core::Value(std::int32_t{1}));
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_FALSE(*found);
}

// A write refused for room leaves the handle as if it had not run: no
// collection it would have created, no entry, nothing the visible sequence
// waits for; reads go on meanwhile, and once the disk has room again the
// next write is stored and visible at once.
class RefusedWrite : public ::testing::TestWithParam<bool> {};

TEST_P(RefusedWrite, LeavesTheHandleAsIfItHadNotRun) {
  orvandel::testing::TempHome home;
  StorageOptions options;
  options.oplog_async = GetParam();
  auto opened = open_storage(home.path(), std::move(options));
  ASSERT_TRUE(opened) << opened.error().display();
  Storage& storage = **opened;
  auto doc = [](std::int32_t id) {
    core::Document built;
    built.append("_id", id);
    return orvandel::testing::bson(built);
  };
  ASSERT_TRUE(insert_one(storage, "db", "kept", doc(1)));

  storage::testing::fill_disk(storage);
  auto refused = insert_one(storage, "db", "new", doc(1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull)) << refused.error().debug();
  EXPECT_EQ(refusal_error(storage), std::nullopt);
  EXPECT_EQ(collection_exists(storage, "db", "new"), false);
  EXPECT_EQ(list_collections(storage, "db"), std::vector<std::string>{"kept"});
  auto kept = find_by_id(storage, "db", "kept", core::Value(std::int32_t{1}));
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_TRUE(*kept);

  storage::testing::free_disk(storage);
  ASSERT_TRUE(insert_one(storage, "db", "new", doc(2)));
  const std::int64_t tail = oplog_tail_seq(storage).value();
  EXPECT_EQ(wait_for_oplog(storage, tail - 1, 5000), tail);
  auto entries = read_oplog(storage, 0, 1000);
  ASSERT_TRUE(entries) << entries.error().display();
  std::vector<std::string> written;
  for (const auto& [seq, bytes] : *entries) {
    auto entry = core::decode_document(bytes).value();
    const core::Value* ns = entry.get("ns");
    if (*entry.get("op")->as_string() != "i" || ns == nullptr) continue;
    written.push_back(*ns->as_string());
  }
  EXPECT_EQ(written, (std::vector<std::string>{"db.kept", "db.new"}));
  EXPECT_EQ(find_by_id(storage, "db", "new", core::Value(std::int32_t{1})).value(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Oplogs, RefusedWrite, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Async" : "Sync"; });

}  // namespace
}  // namespace orvandel::storage

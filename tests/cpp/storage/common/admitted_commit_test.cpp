// The one path a write commits by: on a connection that refuses them, a
// cursor write outside a transaction fails, and a transaction the disk guard
// refuses is rolled back, leaving nothing behind.
#include "storage/common/admitted_commit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "tests/cpp/storage/support/disk_trip.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

// Writes rows to a scratch table on a connection that refuses writes outside transactions, first
// directly and then through run_admitted_transaction, and looks each row up afterwards to see
// whether it was committed. A refusal is forced by a guard whose reserve exceeds the free space by
// this margin, so no disk has to be filled and space freed meanwhile does not matter.
constexpr std::uint64_t kTerabyte = 1ULL << 40;

class AdmittedCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_storage(home_.path(), StorageOptions{});
    ASSERT_TRUE(opened) << opened.error().display();
    storage_ = std::move(*opened);
    storage_->conn->refuse_writes_outside_transactions();
    auto session = storage_->conn->open_session();
    ASSERT_TRUE(session) << session.error().display();
    session_.emplace(std::move(*session));
    // Creating the table is not a cursor write, so it works with the refusal already switched on.
    ASSERT_TRUE(session_->create(kTable, "key_format=q,value_format=u"));
  }
  void TearDown() override {
    // The session belongs to the connection, so it goes first.
    session_.reset();
    storage_.reset();
  }

  // Begins no transaction itself: whether the write is accepted depends on the caller.
  Result<void> insert_row(std::int64_t key) {
    auto cursor = ORV_TRY(session_->open_cursor(kTable));
    cursor.set_key_q(key);
    cursor.set_value_u("row");
    ORV_TRY(cursor.insert());
    return {};
  }
  // A failed search of whatever kind counts as absent.
  bool row_exists(std::int64_t key) {
    auto cursor = session_->open_cursor(kTable);
    EXPECT_TRUE(cursor);
    cursor->set_key_q(key);
    return cursor->search().has_value();
  }

  static constexpr const char* kTable = "table:scratch";
  // Declared before the storage, so it is destroyed after it.
  orvandel::testing::TempHome home_;
  StorageHandle storage_;
  std::optional<wt::WtSession> session_;
};

TEST_F(AdmittedCommit, AWriteThatBypassesTheCommitPathFails) {
  auto refused = insert_row(1);
  ASSERT_FALSE(refused);
  const wt::WtError* error = refused.error().wt_error();
  ASSERT_NE(error, nullptr) << refused.error().debug();
  // The exact error is compared, so an unrelated failure of the insert does not pass.
  EXPECT_EQ(*error, wt::WtError::outside_transaction());
  EXPECT_FALSE(row_exists(1));
}

TEST_F(AdmittedCommit, ARefusedCommitLeavesNothingAndTheAdmittedOneCommits) {
  auto free = free_disk_bytes(home_.path());
  ASSERT_TRUE(free);
  DiskSpaceGuard out_of_reach(testing::reserve_on(home_.path(), *free + kTerabyte, 0));
  auto refused = run_admitted_transaction(out_of_reach, *session_, WriteClass::Call,
                                          [&] { return insert_row(1); });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull)) << refused.error().debug();
  // The rollback has ended the transaction, which lets the same session run the next one.
  EXPECT_FALSE(session_->in_transaction());
  EXPECT_FALSE(row_exists(1));
  // The close's class is never refused, even below the reserve.
  EXPECT_TRUE(run_admitted_transaction(out_of_reach, *session_, WriteClass::Close,
                                       [&] { return insert_row(2); }));
  EXPECT_TRUE(row_exists(2));
  // The storage's own guard admits the ordinary class.
  EXPECT_TRUE(run_admitted_transaction(storage_->runtime->disk_space, *session_, WriteClass::Call,
                                       [&] { return insert_row(3); }));
  EXPECT_TRUE(row_exists(3));
}

}  // namespace
}  // namespace orvandel::storage

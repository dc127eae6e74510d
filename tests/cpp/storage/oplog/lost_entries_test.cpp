// What open does after an asynchronous oplog session that did not close: a
// home is written and closed, then left as such a crash leaves it (the
// session row standing, entry rows missing), and reopened.
#include <gtest/gtest.h>

#include "core/bson/codec.hpp"
#include "storage/api.hpp"
#include "storage/document_store.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/oplog/lost_entries.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/storage.hpp"
#include "storage/table_access.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/homes.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

using core::Document;
using core::Value;
using testing_support::encode;

StorageHandle open_home(const std::string& home, bool async, bool nonlogged,
                                   std::vector<std::string>* lines = nullptr) {
  StorageOptions options;
  options.oplog_async = async;
  options.data_nonlogged = nonlogged;
  options.checkpoint_seconds = 3600;  // no background checkpoint during a test
  options.durable = false;
  ::testing::internal::CaptureStderr();
  auto opened = open_storage(home, options);
  std::string err = ::testing::internal::GetCapturedStderr();
  if (lines != nullptr) *lines = testing::orvandel_lines(err);
  if (!opened) throw std::runtime_error(opened.error().display());
  return std::move(*opened);
}

void insert_docs(Storage& storage, std::int32_t first, std::int32_t last) {
  for (std::int32_t id = first; id <= last; ++id) {
    auto inserted = insert(storage, "db", "c", {encode(Document{{"_id", Value(id)}})}, true);
    ASSERT_TRUE(inserted) << inserted.error().display();
  }
  wait_oplog_drained(storage);
}

// As the crash leaves it: the session row from `first_seq`, the entries
// `lost` gone (with their pre-images).
void crash_as_if(const std::string& home, std::int64_t first_seq,
                 const std::vector<std::int64_t>& lost) {
  wt::WtConnection conn = testing::raw_connection(home);
  wt::WtSession session = testing::raw_session(conn);
  ASSERT_TRUE(write_async_session_row(session, {first_seq, false}));
  for (const std::string& uri : all_oplog_table_names()) {
    auto cursor = open_cursor_if_exists(session, uri);
    ASSERT_TRUE(cursor);
    if (!*cursor) continue;
    for (std::int64_t seq : lost) {
      (*cursor)->set_key_q(seq);
      (void)(*cursor)->remove();
    }
  }
}

struct Seen {
  std::int64_t seq;
  std::string op;
  std::string msg;  // a no-op's
  core::Timestamp ts;
};

std::vector<Seen> oplog_of(Storage& storage) {
  auto read = read_oplog(storage, 0, 1000);
  if (!read) throw std::runtime_error(read.error().display());
  std::vector<Seen> out;
  for (auto& [seq, bytes] : *read) {
    auto doc = core::decode_document(bytes);
    if (!doc) throw std::runtime_error(doc.error().message);
    Seen seen{seq, doc->get("op")->get<std::string>(), "", doc->get("ts")->get<core::Timestamp>()};
    if (seen.op == "n") seen.msg = doc->get("o")->get<Document>().get("msg")->get<std::string>();
    out.push_back(std::move(seen));
  }
  return out;
}

std::vector<std::string> kinds(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (const Seen& entry : seen) out.push_back(entry.op == "n" ? entry.msg : entry.op);
  return out;
}

std::optional<AsyncSessionRow> session_row(Storage& storage) {
  auto session = storage.conn->open_session();
  if (!session) throw std::runtime_error(session.error().message);
  return load_async_session_row(*session);
}

std::size_t doc_count(Storage& storage) {
  auto all = scan_collection(storage, "db", "c");
  if (!all) throw std::runtime_error(all.error().display());
  return all->size();
}

const std::string kLost(kLostEntryMessage);
const std::string kMaybe(kMaybeLostMessage);

TEST(LostEntries, ACleanCloseLeavesNothingToMark) {
  testing::TempHome home;
  auto storage = open_home(home.path(), true, false);
  EXPECT_EQ(session_row(*storage), (AsyncSessionRow{1, false}));
  insert_docs(*storage, 1, 3);
  storage.reset();
  std::vector<std::string> lines;
  storage = open_home(home.path(), false, false, &lines);
  EXPECT_EQ(session_row(*storage), std::nullopt);
  EXPECT_EQ(kinds(oplog_of(*storage)), (std::vector<std::string>{"i", "i", "i"}));
  EXPECT_TRUE(lines.empty());
}

// With logged data tables the writes stay; each hole is marked in place with
// the next entry's time, and a last marker says that numbers above the
// stored ones may have been lost. Marking happens once.
TEST(LostEntries, LoggedDataMarksEachHoleAndTheEnd) {
  testing::TempHome home;
  auto storage = open_home(home.path(), true, false);
  insert_docs(*storage, 1, 5);
  std::vector<Seen> before = oplog_of(*storage);
  storage.reset();
  crash_as_if(home.path(), 1, {2, 4});

  std::vector<std::string> lines;
  storage = open_home(home.path(), true, false, &lines);
  std::vector<Seen> after = oplog_of(*storage);
  EXPECT_EQ(kinds(after), (std::vector<std::string>{"i", kLost, "i", kLost, "i", kMaybe}));
  EXPECT_EQ(after[1].ts, before[2].ts);
  EXPECT_EQ(after[3].ts, before[4].ts);
  EXPECT_EQ(doc_count(*storage), 5u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("2 sequence numbers without an entry marked as lost"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(session_row(*storage), (AsyncSessionRow{7, false}));
  insert_docs(*storage, 6, 6);
  EXPECT_EQ(oplog_of(*storage).back().seq, 7);

  storage.reset();
  storage = open_home(home.path(), false, false, &lines);
  EXPECT_EQ(oplog_of(*storage).size(), 7u);
  EXPECT_TRUE(lines.empty());
}

// With non-logged data tables replay stops at the first hole: the entries
// after it describe writes the tables do not hold and become markers too,
// so that the oplog and the documents agree.
TEST(LostEntries, NonLoggedDataLosesEverythingFromTheFirstHole) {
  testing::TempHome home;
  auto storage = open_home(home.path(), true, true);
  testing_support::stop_checkpoint_thread(*storage);
  insert_docs(*storage, 1, 1);
  ASSERT_TRUE(stable_checkpoint(*storage));  // at 1: the rest only in the oplog
  insert_docs(*storage, 2, 5);
  // Released as a crash leaves the data tables: at the open's stable point.
  storage->data_nonlogged_effective = false;
  storage.reset();
  crash_as_if(home.path(), 1, {3});

  std::vector<std::string> lines;
  storage = open_home(home.path(), false, true, &lines);
  EXPECT_EQ(kinds(oplog_of(*storage)), (std::vector<std::string>{"i", "i", kLost, kLost, kLost}));
  EXPECT_EQ(doc_count(*storage), 2u);
  EXPECT_EQ(session_row(*storage), std::nullopt);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("2 entries past the first of them"), std::string::npos) << lines[0];
  insert_docs(*storage, 6, 6);
  EXPECT_EQ(oplog_of(*storage).back().seq, 6);
}

}  // namespace
}  // namespace orvandel::storage

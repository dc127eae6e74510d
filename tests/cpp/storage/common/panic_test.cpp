// A WiredTiger panic, made real by a damaged page on disk (WiredTiger panics
// on a block whose checksum fails), in fresh processes: the handle keeps the
// panic's error, the drainers give up what they hold instead of retrying
// for ever, the release returns and the process exits, and the home opens
// again afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/cluster_time.hpp"
#include "storage/oplog/drainers.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/write/byid.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/drainer_items.hpp"
#include "tests/cpp/storage/support/homes.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int32_t kDocs = 10000;
constexpr const char* kPanicLine =
    "orvandel-storage: WiredTiger has panicked; the close writes nothing and leaves the home for "
    "recovery at the next open: Wt(WtError { code: -31804, message: \"WT_PANIC: WiredTiger "
    "library panic: ";

Result<StorageHandle> open_home(const std::string& home, bool async) {
  StorageOptions options;
  options.oplog_async = async;
  return open_storage(home, std::move(options));
}

StorageHandle open_or_die(const std::string& home, bool async) {
  auto opened = open_home(home, async);
  if (!opened) {
    ADD_FAILURE() << opened.error().display();
    std::abort();
  }
  return std::move(*opened);
}

// A home whose tables have many pages on disk (the close's checkpoint writes
// them); afterwards the first leaf page of the one large table whose file
// name begins with `prefix` is damaged. Open reads every document row, but
// not the natural-order rows.
void build_damaged_home(const std::string& home, const std::string& prefix) {
  {
    auto storage = open_or_die(home, false);
    for (std::int32_t id = 0; id < kDocs; ++id) {
      core::Document doc;
      doc.append("_id", id);
      ASSERT_TRUE(insert_one(*storage, "db", "c", testing::bson(doc)));
    }
  }
  int damaged = 0;
  for (const auto& entry : fs::directory_iterator(home)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || entry.file_size() < 65536) continue;
    std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 + 100);
    const std::string junk(64, 'Z');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ++damaged;
  }
  ASSERT_EQ(damaged, 1);
}

template <class T>
void expect_panic(const Result<T>& result) {
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().wt_error(), nullptr) << result.error().debug();
  EXPECT_EQ(result.error().wt_error()->code, wt::kPanic);
}

void report_panic(const Storage& storage) {
  auto panic = panic_error(storage);
  ASSERT_TRUE(panic);
  testing::report_to_parent("panic: " + panic->display());
}

// Inserts two documents in one transaction: the first is written, the
// second's `_id` check meets the damaged page and WiredTiger panics with a
// writing transaction open (it never ends: WiredTiger's own close would
// wait for it for ever).
void panic_inside_a_write(Storage& storage) {
  std::vector<core::Bytes> docs;
  for (std::int32_t id : {kDocs, -1}) {
    core::Document doc;
    doc.append("_id", id);
    docs.push_back(testing::bson(doc));
  }
  expect_panic(insert(storage, "db", "c", docs, true));
  report_panic(storage);
}

// The home a child works on; a child that hangs is ended by the alarm
// instead of holding up the test run.
const char* child_home() {
  ::alarm(60);
  const char* home = std::getenv("ORVANDEL_TEST_HOME");
  if (home == nullptr) std::abort();
  return home;
}

TEST(PanicChild, WriteThenRelease) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  auto storage = open_or_die(child_home(), std::getenv("ORVANDEL_TEST_ASYNC") != nullptr);
  EXPECT_EQ(panic_error(*storage), std::nullopt);
  panic_inside_a_write(*storage);
  storage.reset();
  testing::report_to_parent("released");
}

// A hand-off that reaches a drainer after the panic: the drainer cannot
// write it and gives it up, so its bytes go back to the queue (a writer
// waiting for room is let in) and its range joins the watermark (readers
// are not held behind it).
TEST(PanicChild, DrainerGivesUpAfterPanic) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  auto storage = open_or_die(child_home(), true);
  panic_inside_a_write(*storage);

  const std::int64_t seq = testing::hand_entry_to_drainer(*storage);
  EXPECT_TRUE(testing::wait_for_empty_drain_queue(*storage));
  EXPECT_GE(visible_oplog_seq(*storage), seq);
  wait_oplog_drained(*storage);
  storage.reset();
  testing::report_to_parent("released");
}

// An open that panics (it reads every document row) fails with the panic's
// error, and what it had opened is released without waiting on WiredTiger.
TEST(PanicChild, OpenFails) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  expect_panic(open_home(child_home(), false));
  testing::report_to_parent("released");
}

struct PanicCase {
  const char* name;
  const char* child_test;
  const char* damaged_tables;
  bool async = false;
};

class Panic : public ::testing::TestWithParam<PanicCase> {};

TEST_P(Panic, TheProcessExitsAndTheHomeOpensAgain) {
  const PanicCase& param = GetParam();
  testing::TempHome home;
  build_damaged_home(home.path(), param.damaged_tables);
  std::vector<testing::EnvChange> env = {{"ORVANDEL_TEST_HOME", home.path()}};
  if (param.async) env.emplace_back("ORVANDEL_TEST_ASYNC", "1");
  auto child = testing::run_test_in_child(std::string("PanicChild.") + param.child_test, env);
  // WiredTiger's dump of the damaged page is long: only the child's report
  // and the storage's own lines are shown.
  const std::string report = testing::child_report(child);
  const std::vector<std::string> lines = testing::orvandel_lines(child.err);
  ASSERT_EQ(child.exit_code, 0) << report << ::testing::PrintToString(lines);
  EXPECT_NE(report.find("released\n"), std::string::npos) << report;
  if (std::string(param.child_test) != "OpenFails") {
    EXPECT_EQ(
        report.rfind("panic: WiredTiger error -31804: WT_PANIC: WiredTiger library panic: ", 0), 0u)
        << report;
    EXPECT_NE(report.find("fatal read error"), std::string::npos) << report;
    // The close says once why it wrote nothing, and tries nothing else.
    int panic_lines = 0;
    for (const std::string& line : lines) {
      if (line.rfind(kPanicLine, 0) == 0) {
        ++panic_lines;
      } else if (line.find("drainer") == std::string::npos) {
        ADD_FAILURE() << line;
      }
    }
    EXPECT_EQ(panic_lines, 1) << ::testing::PrintToString(lines);
  }
  if (HasFailure()) return;

  // The files were left as the panic found them: WiredTiger opens the home
  // again, and the pages that were not damaged read as before.
  if (std::string(param.damaged_tables) == "orvandel_documents_sh") return;  // open reads it
  auto storage = open_or_die(home.path(), false);
  auto found = find_by_id(*storage, "db", "c", core::Value(std::int32_t{kDocs - 1}));
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_TRUE(*found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Panic,
    ::testing::Values(PanicCase{"sync", "WriteThenRelease", "orvandel_natural_seq"},
                      PanicCase{"async", "WriteThenRelease", "orvandel_natural_seq", true},
                      PanicCase{"drainer", "DrainerGivesUpAfterPanic", "orvandel_natural_seq"},
                      PanicCase{"open", "OpenFails", "orvandel_documents_sh"}),
    [](const ::testing::TestParamInfo<PanicCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvandel::storage

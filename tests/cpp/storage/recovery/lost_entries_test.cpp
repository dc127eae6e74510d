// What open does after an asynchronous oplog session that did not close: a
// home is written and closed, then left as such a crash leaves it (the
// session row standing, entry rows missing), and reopened.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/oplog/async_session.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/recovery/lost_entries.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/oplog/home_state.hpp"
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
  stop_checkpoint_thread(*storage);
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

// Large backlogs: the marking is cut into transactions, and an open that
// stops between two of them (as a crash does) leaves a home whose next open
// ends with the rows one transaction would have written.

enum class Backlog {
  LoggedHoles,       // logged data: every other number lost, and the end
  NonLoggedReplace,  // non-logged data: two holes, every entry after the first replaced
  ClosedAboveStored  // a close that gave entries up: numbers above every stored one
};

constexpr std::int32_t kBacklogEntries = 3000;

void insert_many(Storage& storage, std::int32_t first, std::int32_t last) {
  constexpr std::int32_t kPerCall = 500;
  for (std::int32_t from = first; from <= last; from += kPerCall) {
    std::vector<core::Bytes> docs;
    for (std::int32_t id = from; id <= std::min(last, from + kPerCall - 1); ++id) {
      docs.push_back(encode(Document{{"_id", Value(id)}, {"pad", Value(std::string(40, 'x'))}}));
    }
    auto inserted = insert(storage, "db", "c", docs, true);
    ASSERT_TRUE(inserted) << inserted.error().display();
  }
  wait_oplog_drained(storage);
}

std::vector<std::int64_t> numbers(std::int64_t first, std::int64_t last, std::int64_t step) {
  std::vector<std::int64_t> out;
  for (std::int64_t seq = first; seq <= last; seq += step) out.push_back(seq);
  return out;
}

// The home as the crash (or the close) left it.
void build_backlog(const std::string& home, Backlog backlog) {
  const bool nonlogged = backlog == Backlog::NonLoggedReplace;
  auto storage = open_home(home, true, nonlogged);
  if (nonlogged) {
    stop_checkpoint_thread(*storage);
    insert_many(*storage, 1, 10);
    ASSERT_TRUE(stable_checkpoint(*storage));  // at 10: the rest only in the oplog
    insert_many(*storage, 11, kBacklogEntries);
    storage->data_nonlogged_effective = false;
  } else {
    insert_many(*storage, 1, kBacklogEntries);
  }
  storage.reset();
  switch (backlog) {
    case Backlog::LoggedHoles:
      crash_as_if(home, 1, numbers(100, 2900, 2));
      break;
    case Backlog::NonLoggedReplace:
      crash_as_if(home, 1, {20, 1500});
      break;
    case Backlog::ClosedAboveStored: {
      // The close recorded next_seq past every number; the top ones and a
      // few below are not stored.
      std::vector<std::int64_t> lost = numbers(1800, kBacklogEntries, 1);
      lost.push_back(500);
      lost.push_back(700);
      crash_as_if(home, 1, lost);
      wt::WtConnection conn = testing::raw_connection(home);
      wt::WtSession session = testing::raw_session(conn);
      ASSERT_TRUE(write_async_session_row(session, {1, true}));
      break;
    }
  }
}

void copy_home(const std::string& from, const std::string& to) {
  for (const auto& file : std::filesystem::directory_iterator(from)) {
    std::filesystem::copy(file.path(), std::filesystem::path(to) / file.path().filename(),
                          std::filesystem::copy_options::recursive);
  }
}

// Every row of the oplog tables and the pre-images (by table and number)
// and the session row. A marker stamped after `stored_before` (the newest
// `ts` the home held) carries a new time that two opens cannot share: it
// is kept as its message, and its stamp goes to `fresh`.
struct SettledRows {
  std::map<std::pair<std::string, std::int64_t>, std::string> rows;
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::int64_t>> fresh_lost;  // ts, wall
  std::optional<AsyncSessionRow> session_row;
};

using TsOrder = std::pair<std::uint32_t, std::uint32_t>;

TsOrder ts_order(const core::Timestamp& ts) { return {ts.time, ts.increment}; }

TsOrder newest_ts(const std::string& home) {
  wt::WtConnection conn = testing::raw_connection(home);
  wt::WtSession session = testing::raw_session(conn);
  TsOrder newest{0, 0};
  auto walked = walk_oplog_entries(session, 0, [&](std::int64_t, std::string_view bytes) {
    auto doc = core::decode_document(bytes);
    if (doc) newest = std::max(newest, ts_order(doc->get("ts")->get<core::Timestamp>()));
    return true;
  });
  if (!walked) throw std::runtime_error(walked.error().display());
  return newest;
}

SettledRows settled_rows(const std::string& home, TsOrder stored_before) {
  wt::WtConnection conn = testing::raw_connection(home);
  wt::WtSession session = testing::raw_session(conn);
  SettledRows out;
  std::vector<std::string> tables = all_oplog_table_names();
  tables.emplace_back(kPreimagesTable);
  for (const std::string& uri : tables) {
    auto cursor = open_cursor_if_exists(session, uri);
    if (!cursor) throw std::runtime_error(cursor.error().display());
    if (!*cursor) continue;
    auto walked = for_each_row(**cursor, [&](wt::WtCursor& row) -> Result<bool> {
      const std::int64_t seq = *row.get_key_q();
      const std::string bytes(*row.get_value_u());
      auto doc = core::decode_document(bytes);
      if (!doc) throw std::runtime_error(doc.error().message);
      const auto* ts = doc->get("ts") ? doc->get("ts")->get_if<core::Timestamp>() : nullptr;
      std::string& kept = out.rows[{uri, seq}];
      if (ts == nullptr || ts_order(*ts) <= stored_before) {
        kept = bytes;
        return true;
      }
      kept = "new: " + doc->get("o")->get<Document>().get("msg")->get<std::string>();
      if (kept == "new: " + kLost) {
        out.fresh_lost.emplace(ts->time, ts->increment,
                               doc->get("wall")->get<core::DateTime>().millis);
      }
      return true;
    });
    if (!walked) throw std::runtime_error(walked.error().display());
  }
  out.session_row = load_async_session_row(session);
  return out;
}

struct Counters {
  std::int64_t next_seq;
  std::int64_t entry_count;
  std::int64_t watermark;
  bool operator==(const Counters&) const = default;
};

// Opens the home with `batching` (false when it stopped), keeping the
// counters open left.
bool open_batched(const std::string& home, const LostEntryBatching& batching,
                  Counters* counters = nullptr) {
  StorageOptions options;
  options.oplog_async = true;
  options.config = testing_support::kSyncedConfig;
  options.checkpoint_seconds = 3600;
  options.durable = false;
  ::testing::internal::CaptureStderr();
  auto opened = open_storage(home, options, batching);
  (void)::testing::internal::GetCapturedStderr();
  if (!opened) return false;
  if (counters != nullptr) {
    std::scoped_lock guard((*opened)->runtime->oplog.mutex);
    const OplogState& state = (*opened)->runtime->oplog.state;
    *counters = Counters{state.next_seq, state.entry_count, state.drained_watermark};
  }
  return true;
}

constexpr const char* kHomeVariable = "ORVANDEL_TEST_LOST_HOME";
constexpr const char* kBatchVariable = "ORVANDEL_TEST_LOST_BATCH";  // "rows bytes stop"

// The child opens the home in batches and dies before the transaction
// numbered `stop` (every commit has reached the log file by then).
TEST(LostEntriesCrashChild, DiesBetweenTransactions) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  const char* home = std::getenv(kHomeVariable);
  const char* batch = std::getenv(kBatchVariable);
  ASSERT_TRUE(home != nullptr && batch != nullptr);
  LostEntryBatching batching;
  std::size_t stop = 0;
  std::istringstream(batch) >> batching.rows >> batching.entry_bytes >> stop;
  batching.before_batch = [stop](std::size_t committed) {
    if (committed == stop) {
      testing::report_to_parent("died at " + std::to_string(committed));
      std::fflush(stdout);
      ::_exit(0);
    }
    return true;
  };
  open_batched(home, batching);
  testing::report_to_parent("opened");
}

struct BatchedCase {
  std::string name;
  Backlog backlog;
  LostEntryBatching batching;
  std::optional<std::size_t> stop_at;  // transactions committed before the open stops
  bool killed = false;                  // the process dies there, instead of the open failing
  std::size_t transactions = 0;         // without a stop
};

LostEntryBatching batching_of(std::size_t rows, std::uint64_t entry_bytes) {
  LostEntryBatching batching;
  batching.rows = rows;
  batching.entry_bytes = entry_bytes;
  return batching;
}

void PrintTo(const BatchedCase& param, std::ostream* out) { *out << param.name; }

class LostEntriesInBatches : public ::testing::TestWithParam<BatchedCase> {};

// A backlog as the crash left it, and what one open with a single
// transaction for everything made of a copy of it. Built once per process
// and backlog: each takes seconds (3000 inserts, 128 MB log files copied).
struct SettledBacklog {
  testing::TempHome pristine;  // never opened after the crash: only copied
  TsOrder stored_before{};
  Counters counters{};
  SettledRows rows;
};

const SettledBacklog* settled_backlog(Backlog backlog) {
  static std::map<Backlog, std::unique_ptr<SettledBacklog>> built;
  std::unique_ptr<SettledBacklog>& slot = built[backlog];
  if (slot) return slot.get();
  auto made = std::make_unique<SettledBacklog>();
  build_backlog(made->pristine.path(), backlog);
  if (::testing::Test::HasFatalFailure()) return nullptr;
  testing::TempHome whole;
  copy_home(made->pristine.path(), whole.path());
  made->stored_before = newest_ts(whole.path());
  if (!open_batched(whole.path(), batching_of(1u << 30, 1ull << 40), &made->counters)) {
    ADD_FAILURE() << "the open in one transaction failed";
    return nullptr;
  }
  made->rows = settled_rows(whole.path(), made->stored_before);
  slot = std::move(made);
  return slot.get();
}

// The backlog opened in one transaction for everything, against a copy
// opened in batches (stopped once when asked, then opened again).
TEST_P(LostEntriesInBatches, EndWithTheRowsOfOneTransaction) {
  const BatchedCase& param = GetParam();
  const SettledBacklog* whole = settled_backlog(param.backlog);
  ASSERT_NE(whole, nullptr);
  testing::TempHome batched;
  copy_home(whole->pristine.path(), batched.path());
  const TsOrder stored_before = whole->stored_before;
  const Counters& whole_counters = whole->counters;
  // The transactions begun (or about to be) by the last open in batches.
  std::size_t transactions = 0;
  auto counted = [&](std::optional<std::size_t> stop) {
    LostEntryBatching batching = param.batching;
    batching.before_batch = [&transactions, stop](std::size_t committed) {
      transactions = committed + 1;
      return committed != stop;
    };
    return batching;
  };
  if (param.stop_at && param.killed) {
    const std::string settings = std::to_string(param.batching.rows) + " " +
                                 std::to_string(param.batching.entry_bytes) + " " +
                                 std::to_string(*param.stop_at);
    auto child = testing::run_test_in_child("LostEntriesCrashChild.DiesBetweenTransactions",
                                            {{kHomeVariable, batched.path()},
                                             {kBatchVariable, settings}});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    ASSERT_EQ(testing::child_report(child), "died at " + std::to_string(*param.stop_at) + "\n");
  } else if (param.stop_at) {
    ASSERT_FALSE(open_batched(batched.path(), counted(param.stop_at)));
    ASSERT_EQ(transactions, *param.stop_at + 1) << "the open ended before the stop";
  }
  Counters batched_counters{};
  ASSERT_TRUE(open_batched(batched.path(), counted(std::nullopt), &batched_counters));
  EXPECT_EQ(batched_counters, whole_counters);
  if (!param.stop_at) {
    EXPECT_EQ(transactions, param.transactions);
  }

  const SettledRows& want = whole->rows;
  SettledRows got = settled_rows(batched.path(), stored_before);
  EXPECT_EQ(got.session_row, want.session_row);
  ASSERT_EQ(got.rows.size(), want.rows.size());
  std::size_t differing = 0;
  for (const auto& [key, bytes] : want.rows) {
    auto other = got.rows.find(key);
    if (other == got.rows.end() || other->second != bytes) {
      if (++differing <= 3) ADD_FAILURE() << key.first << " seq " << key.second << " differs";
    }
  }
  EXPECT_EQ(differing, 0u);
  // Numbers above every stored one share the one new stamp.
  EXPECT_LE(got.fresh_lost.size(), 1u);
  EXPECT_EQ(got.fresh_lost.size(), want.fresh_lost.size());
}

// The backlog opened in batches (`transactions` of them) without a stop,
// stopped before each of `stops`, and killed before `killed_at`.
void add_cases(std::vector<BatchedCase>& cases, const std::string& name, Backlog backlog,
               const LostEntryBatching& batching, std::size_t transactions,
               const std::vector<std::size_t>& stops,
               std::optional<std::size_t> killed_at = std::nullopt) {
  cases.push_back({name + "Whole", backlog, batching, std::nullopt, false, transactions});
  for (std::size_t stop : stops) {
    cases.push_back({name + "StoppedAt" + std::to_string(stop), backlog, batching, stop});
  }
  if (killed_at) {
    cases.push_back(
        {name + "KilledAt" + std::to_string(*killed_at), backlog, batching, killed_at, true});
  }
}

std::vector<BatchedCase> batched_cases() {
  const LostEntryBatching defaults;
  const LostEntryBatching rows_500 = batching_of(500, defaults.entry_bytes);
  const LostEntryBatching bytes_16k = batching_of(defaults.rows, 16 * 1024);
  std::vector<BatchedCase> cases;
  // 1401 holes: 500, 500, 401.
  add_cases(cases, "LoggedHoles", Backlog::LoggedHoles, rows_500, 3, {0, 1, 2}, 2);
  add_cases(cases, "LoggedHolesDefault", Backlog::LoggedHoles, defaults, 2, {1});
  // 2 holes and 2988 replaced entries of some 165 bytes, cut by their bytes:
  // 100 a transaction.
  add_cases(cases, "NonLoggedReplace", Backlog::NonLoggedReplace, bytes_16k, 30, {0, 1, 6, 29},
            6);
  add_cases(cases, "NonLoggedReplaceDefault", Backlog::NonLoggedReplace, defaults, 3, {2});
  // 1203 numbers, 1201 of them above every stored one: 500, 500, 203.
  add_cases(cases, "ClosedAboveStored", Backlog::ClosedAboveStored, rows_500, 3, {0, 1, 2}, 1);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Backlogs, LostEntriesInBatches, ::testing::ValuesIn(batched_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvandel::storage

// Drops and renames killed at every step: a child process sets up a home,
// runs one operation and kills itself (SIGKILL) right after the step the
// parent names; the parent reopens the home and finds it exactly as it was
// before the operation or exactly as it is after it, never in between, with
// no pending work and no rows outside a collection.
//
// Modes: commits written to the operating system at once ("synced", where
// the step decides the outcome exactly); the default configuration, where a
// kill may lose the latest commits; non-logged data tables, where what the
// last checkpoint lacks comes back by oplog replay.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/collections.hpp"
#include "storage/ddl/namespace_rows.hpp"
#include "storage/ddl/steps.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/query/find.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Document;
using core::Value;
using testing_support::encode;

constexpr const char* kHomeVariable = "DDL_CRASH_HOME";
constexpr const char* kCaseVariable = "DDL_CRASH_CASE";
constexpr const char* kModeVariable = "DDL_CRASH_MODE";
constexpr const char* kStepVariable = "DDL_CRASH_STEP";

enum class Mode { Synced, Unsynced, NonLogged };

Result<StorageHandle> open_in_mode(const std::string& home, Mode mode) {
  StorageOptions options;
  // Small log files: a home's first log file is written out whole.
  options.config = std::string(kDefaultWtConfig) + ",log=(file_max=1MB)";
  if (mode == Mode::Synced) {
    // Every commit reaches the operating system before commit returns, so
    // a killed process keeps each step it finished.
    options.config->append(",transaction_sync=(enabled=true,method=none)");
  }
  if (mode == Mode::NonLogged) {
    options.data_nonlogged = true;
    options.checkpoint_seconds = 3600;  // no checkpoint while the operation runs
  }
  return open_storage(home, options);
}

struct Case {
  const char* name;
  int documents;  // in d.s; above kRowsPerBatch the rows move in several batches
  bool target;    // e.t exists
  Result<void> (*operation)(Storage&);
};

Result<void> drop_source(Storage& s) {
  auto dropped = drop_collection(s, "d", "s");
  if (!dropped) return std::unexpected(dropped.error());
  return {};
}
Result<void> drop_source_database(Storage& s) { return drop_database(s, "d"); }
Result<void> rename_to_target(Storage& s) {
  auto renamed = rename_collection(s, "d", "s", "e", "t", true);
  if (!renamed) return std::unexpected(renamed.error());
  if (!renamed->first) return std::unexpected(StorageError::internal(*renamed->second));
  return {};
}

const Case kCases[] = {
    {"drop", 5, false, drop_source},
    {"drop_database", 5, false, drop_source_database},
    {"rename_over_target", 5, true, rename_to_target},
    {"rename_in_batches", int(kRowsPerBatch) * 2 + 10, true, rename_to_target},
};

const Case& case_named(const std::string& name) {
  for (const Case& c : kCases) {
    if (name == c.name) return c;
  }
  throw std::runtime_error("no case " + name);
}

void ok(const Result<void>& done) {
  if (!done) throw std::runtime_error(done.error().display());
}

// A storage or a WiredTiger result.
template <class T, class E>
T ok(std::expected<T, E> done) {
  if (!done) throw std::runtime_error(done.error().display());
  return std::move(*done);
}

void insert_docs(Storage& s, std::string_view db, std::string_view coll, int count,
                 std::string_view field) {
  std::vector<std::string> docs;
  for (int i = 1; i <= count; ++i) {
    docs.push_back(encode(Document{{"_id", i32(i)}, {std::string(field), i32(i % 7)}}));
  }
  auto inserted = insert(s, db, coll, docs, true);
  if (!inserted || inserted->inserted != std::uint64_t(count)) {
    throw std::runtime_error("insert failed");
  }
}

// d.s (capped, indexed on a), d.sx and dd.s beside it, e.t when asked.
void set_up(Storage& s, const Case& c) {
  ok(create_collection_with_options(
      s, "d", "s", {{"capped", Value(true)}, {"size", i64(1 << 30)}, {"max", i64(1 << 20)}}));
  insert_docs(s, "d", "s", c.documents, "a");
  ok(create_index(s, "d", "s", "a_1", {{"a", i32(1)}}, {}));
  insert_docs(s, "d", "sx", 2, "a");
  insert_docs(s, "dd", "s", 2, "a");
  if (c.target) {
    insert_docs(s, "e", "t", 3, "b");
    ok(create_index(s, "e", "t", "b_1", {{"b", i32(1)}}, {}));
  }
}

// What a client can see of the home, uuids and times left out, and what it
// cannot: rows by namespace and the pending table.
struct Observed {
  std::map<std::string, std::string> collections;
  std::vector<std::string> commands;
  std::vector<std::string> namespaces_with_rows;
  std::size_t pending_rows = 0;
  bool operator==(const Observed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Observed& o) {
  for (const auto& [ns, text] : o.collections) out << ns << ": " << text << "\n";
  for (const auto& c : o.commands) out << "command " << c << "\n";
  for (const auto& n : o.namespaces_with_rows) out << "rows " << n << "\n";
  return out << "pending " << o.pending_rows << "\n";
}

std::string describe_collection(Storage& s, std::string_view db, std::string_view coll) {
  if (!ok(collection_exists(s, db, coll))) {
    // Nothing may be read from a name without a collection.
    const bool empty = ok(scan_collection(s, db, coll)).empty() &&
                       ok(count_matching(s, db, coll, {})) == 0 &&
                       ok(find_matching(s, db, coll, {{"a", i32(3)}})).empty();
    return empty ? "absent" : "absent but readable";
  }
  Document options = ok(get_collection_options(s, db, coll));
  options.remove("uuid");
  std::string text = core::debug_text(options);
  std::vector<core::Bytes> docs = ok(scan_collection(s, db, coll));
  text += ", " + std::to_string(docs.size()) + " docs";
  std::size_t hash = 0;
  for (const auto& doc : docs) hash = hash * 31 + std::hash<std::string>{}(doc);
  text += " #" + std::to_string(hash);
  text += ", count " + std::to_string(ok(count_matching(s, db, coll, {})));
  // Through the index a_1 where there is one.
  text += ", a=3: " + std::to_string(ok(find_matching(s, db, coll, {{"a", i32(3)}})).size());
  for (const Document& index : ok(list_indexes(s, db, coll))) {
    text += " index " + *index.get("name")->as_string();
  }
  text += ok(collection_is_capped(s, db, coll)) ? " capped" : "";
  return text;
}

Observed observe(Storage& s) {
  Observed o;
  for (auto [db, coll] : {std::pair("d", "s"), std::pair("d", "sx"), std::pair("dd", "s"),
                          std::pair("e", "t")}) {
    o.collections[std::string(db) + "." + coll] = describe_collection(s, db, coll);
  }
  for (const auto& [seq, bytes] : ok(read_oplog(s, 0, 1000000))) {
    Document entry = *core::decode_document(bytes);
    if (*entry.get("op") != Value("c")) continue;
    const Document& command = *entry.get("o")->as_document();
    std::string text = *entry.get("ns")->as_string() + " " + command.begin()->name;
    if (const std::string* name = command.begin()->value.as_string()) text += "=" + *name;
    o.commands.push_back(std::move(text));
  }
  auto session = ok(s.conn->open_session());
  for (const auto& [db, coll] : ok(namespaces_with_rows(session))) {
    o.namespaces_with_rows.push_back(db + "." + coll);
  }
  auto cursor = ok(session.open_cursor(kPendingDdlTable));
  while (*cursor.next()) ++o.pending_rows;
  return o;
}

// The child: sets the home up, makes that durable, then runs the operation
// with the hook killing the process after step DDL_CRASH_STEP (counting
// from 1); step 0 runs to the end and reports the steps' names.
int step_to_die_at = 0;
int steps_seen = 0;
std::vector<std::string> step_names;

// What the operation's crash recovers from: a checkpoint after the set-up,
// so that the operation's own changes come back from the log (or replay).
Result<void> checkpoint_set_up(Storage& storage, Mode mode) {
  if (mode == Mode::NonLogged) return stable_checkpoint(storage);
  auto session = storage.conn->open_session();
  if (!session) return std::unexpected(StorageError::from_wt(session.error()));
  if (auto done = session->checkpoint(); !done) {
    return std::unexpected(StorageError::from_wt(done.error()));
  }
  return {};
}

void on_step(std::string_view step) {
  step_names.emplace_back(step);
  if (++steps_seen == step_to_die_at) std::raise(SIGKILL);
}

TEST(DdlCrashChild, RunsTheOperationUntilTheStep) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  const Case& c = case_named(std::getenv(kCaseVariable));
  const auto mode = static_cast<Mode>(std::atoi(std::getenv(kModeVariable)));
  step_to_die_at = std::atoi(std::getenv(kStepVariable));
  auto storage = ok(open_in_mode(std::getenv(kHomeVariable), mode));
  set_up(*storage, c);
  ok(checkpoint_set_up(*storage, mode));
  set_ddl_step_hook(on_step);
  ok(c.operation(*storage));
  set_ddl_step_hook(nullptr);
  std::string names;
  for (const auto& name : step_names) names += name + ",";
  testing::report_to_parent(names);
  std::fflush(stdout);
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char ch : text) {
    if (ch == ',') {
      parts.push_back(std::move(part));
      part.clear();
    } else if (ch != '\n') {
      part += ch;
    }
  }
  return parts;
}

struct CrashCase {
  const char* case_name;
  Mode mode;
};

class DdlCrash : public ::testing::TestWithParam<CrashCase> {
 protected:
  testing::ChildOutput run_child(const std::string& home, int step) {
    return testing::run_test_in_child(
        "DdlCrashChild.RunsTheOperationUntilTheStep",
        {{kHomeVariable, home},
         {kCaseVariable, GetParam().case_name},
         {kModeVariable, std::to_string(static_cast<int>(GetParam().mode))},
         {kStepVariable, std::to_string(step)}});
  }

  Observed reopen_and_observe(const std::string& home) {
    auto storage = ok(open_in_mode(home, GetParam().mode));
    return observe(*storage);
  }
};

TEST_P(DdlCrash, AKillAtAnyStepLeavesTheHomeBeforeOrAfterTheOperation) {
  const Case& c = case_named(GetParam().case_name);
  const Mode mode = GetParam().mode;
  // What "before" and "after" look like, from a run without a kill.
  Observed before;
  Observed after;
  std::vector<std::string> steps;
  {
    testing::TempHome home;
    auto child = run_child(home.path(), 0);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    steps = split(testing::child_report(child));
    ASSERT_GE(steps.size(), 3u);
    ASSERT_EQ(steps.front(), "uncommitted");
    ASSERT_EQ(steps.back(), "done");
    after = reopen_and_observe(home.path());
  }
  {
    testing::TempHome home;
    auto storage = ok(open_in_mode(home.path(), mode));
    set_up(*storage, c);
    before = observe(*storage);
  }
  ASSERT_NE(before, after);
  EXPECT_EQ(after.pending_rows, 0u);

  for (std::size_t step = 1; step <= steps.size(); ++step) {
    // The batched case is there for the kills between two batches of one
    // table; the small cases kill at every other step.
    if (c.documents > int(kRowsPerBatch) &&
        !(step >= 2 && steps[step - 1] == "rows" && steps[step - 2] == "rows")) {
      continue;
    }
    SCOPED_TRACE("killed after step " + std::to_string(step) + " (" + steps[step - 1] + ")");
    testing::TempHome home;
    auto child = run_child(home.path(), static_cast<int>(step));
    ASSERT_EQ(child.exit_code, 128 + SIGKILL) << child.out << child.err;
    Observed found = reopen_and_observe(home.path());
    if (mode == Mode::Synced) {
      // The commit is the second step: a kill after the first finds nothing
      // done, any later one everything.
      EXPECT_EQ(found, step == 1 ? before : after);
    } else {
      EXPECT_TRUE(found == before || found == after) << found;
    }
  }
}

std::string crash_case_name(const ::testing::TestParamInfo<CrashCase>& info) {
  constexpr std::array<const char*, 3> kModeNames{"synced", "unsynced", "nonlogged"};
  return std::string(info.param.case_name) + "_" +
         kModeNames[static_cast<std::size_t>(info.param.mode)];
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DdlCrash,
    ::testing::Values(CrashCase{"drop", Mode::Synced}, CrashCase{"drop_database", Mode::Synced},
                      CrashCase{"rename_over_target", Mode::Synced},
                      CrashCase{"rename_in_batches", Mode::Synced},
                      CrashCase{"rename_over_target", Mode::Unsynced},
                      CrashCase{"rename_over_target", Mode::NonLogged}),
    crash_case_name);

}  // namespace
}  // namespace orvandel::storage

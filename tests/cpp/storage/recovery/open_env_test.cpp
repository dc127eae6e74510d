// The environment switches read at open, each in a fresh process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/common/storage.hpp"
#include "storage/recovery/format_checks.hpp"
#include "storage/recovery/settings.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

// Runs a table of environment combinations, each in a child process that opens a storage home and
// reports what the open made of it. The parent test makes a temporary home, hands its path and the
// case's variables to run_test_in_child, and compares the child's report and stderr lines with the
// expected text. The child side is itself a gtest test, selected by name. Its report has two
// halves around " | ": the settings settled from the environment, then the modes of the opened
// handle, so a switch that is requested but not applied shows as a difference between them.
std::string flag(bool on) { return on ? "1" : "0"; }

// Reports what the open made of the environment: the settled settings, then
// the opened handle's modes (or the open's error).
TEST(OpenEnvChild, Report) {
  // A plain run of the suite also reaches this test, without the variables the parent passes; the
  // skip keeps it from failing on the missing home.
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  const char* home = std::getenv("ORVANDEL_TEST_HOME");
  // Optional, unlike the home: null here selects the plain open below instead of open_with_config.
  const char* config = std::getenv("ORVANDEL_TEST_CONFIG");
  ASSERT_NE(home, nullptr);
  // Default options go in, so a value that differs from the Defaults case can only come from the
  // environment.
  OpenSettings s = settle_open_settings(StorageOptions{});
  // The parent compares this text verbatim, so field order and spacing must change together with
  // kDefaults and the expected strings.
  std::string report = "durable=" + flag(s.durable) + " oplog_nonlogged=" + flag(s.oplog_nonlogged) +
                       " data_nonlogged=" + flag(s.data_nonlogged_requested) +
                       " oplog_async=" + flag(s.oplog_async) + " | ";
  auto storage = config ? Storage::open_with_config(home, config) : Storage::open(home);
  if (!storage) {
    // A failed open still ends the child normally with exit code 0; the parent sees it as a report
    // that differs from the expected one.
    testing::report_to_parent(report + "open failed: " + storage.error().display());
    return;
  }
  auto session = (*storage)->conn->open_session();
  ASSERT_TRUE(session);
  // The logging setting is kept on the table's file object.
  auto oplog_config = object_config(*session, "file:orvandel_oplog.wt");
  // Two levels: the lookup itself must succeed, and the object must exist.
  ASSERT_TRUE(oplog_config && *oplog_config);
  // Logging is read by its absence: only the literal log=(enabled=false) counts as off.
  bool oplog_logged = (*oplog_config)->find("log=(enabled=false)") == std::string::npos;
  const Storage& st = **storage;
  testing::report_to_parent(report + "durable_at_close=" + flag(st.durable_at_close) +
                            " in_memory=" + flag(st.in_memory) +
                            " data_nonlogged_effective=" + flag(st.data_nonlogged_effective) +
                            " drainers=" + flag(st.drainers != nullptr) +
                            " oplog_logged=" + flag(oplog_logged));
}

// One combination. `expected` is the whole report without its final newline; a case that leaves
// out stderr_lines requires that the child print no orvandel lines.
struct EnvCase {
  std::string name;
  std::vector<testing::EnvChange> env;
  std::string expected;
  std::vector<std::string> stderr_lines = {};
  // gtest finds this by argument-dependent lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }
};

class OpenEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(OpenEnv, SwitchesAreReadAsDocumented) {
  testing::TempHome home;
  // A copy, because the parameter is const and the home path is added per run.
  std::vector<testing::EnvChange> env = GetParam().env;
  env.emplace_back("ORVANDEL_TEST_HOME", home.path());
  auto child = testing::run_test_in_child("OpenEnvChild.Report", env);
  // Checked first, so a crashed child shows its own output rather than just a report mismatch.
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_EQ(testing::child_report(child), GetParam().expected + "\n");
  EXPECT_EQ(testing::orvandel_lines(child.err), GetParam().stderr_lines);
}

// Ends with the separator so that a second half can be appended directly.
const std::string kDefaults = "durable=1 oplog_nonlogged=0 data_nonlogged=0 oplog_async=0 | ";
const std::string kOpened =
    "durable_at_close=1 in_memory=0 data_nonlogged_effective=0 drainers=0 oplog_logged=1";
const std::string kOpenedAsync =
    "durable_at_close=1 in_memory=0 data_nonlogged_effective=0 drainers=1 oplog_logged=1";
// Differs from kOpened in data_nonlogged_effective alone; the oplog stays logged.
const std::string kNonLogged =
    "durable_at_close=1 in_memory=0 data_nonlogged_effective=1 drainers=0 oplog_logged=1";

// Two reading rules show in these cases. The fast-storage and force-durable switches count only
// when they are exactly "1": "true", "01" and "1\xff" are ignored. The non-logged and async
// switches count by presence, so an empty value, "0" or bytes that are not UTF-8 turn them on.
// With an in-memory engine the halves disagree on purpose: data_nonlogged=1 is requested,
// data_nonlogged_effective=0 results.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenEnv,
    ::testing::Values(
        EnvCase{"Defaults", {}, kDefaults + kOpened},
        EnvCase{"FastStorage",
                {{"ORVANDEL_TEST_FAST_STORAGE", "1"}},
                "durable=0 oplog_nonlogged=0 data_nonlogged=0 oplog_async=0 | "
                "durable_at_close=0 in_memory=0 data_nonlogged_effective=0 drainers=0 "
                "oplog_logged=1"},
        EnvCase{"FastStorageTrueIsNotOne",
                {{"ORVANDEL_TEST_FAST_STORAGE", "true"}},
                kDefaults + kOpened},
        EnvCase{"FastStorageNotUtf8",
                {{"ORVANDEL_TEST_FAST_STORAGE", "1\xff"}},
                kDefaults + kOpened},
        EnvCase{"ForceDurableWinsOverFastStorage",
                {{"ORVANDEL_FORCE_DURABLE", "1"}, {"ORVANDEL_TEST_FAST_STORAGE", "1"}},
                kDefaults + kOpened},
        EnvCase{"ForceDurableTrueDoesNotForce",
                {{"ORVANDEL_FORCE_DURABLE", "true"}, {"ORVANDEL_TEST_FAST_STORAGE", "1"}},
                "durable=0 oplog_nonlogged=0 data_nonlogged=0 oplog_async=0 | "
                "durable_at_close=0 in_memory=0 data_nonlogged_effective=0 drainers=0 "
                "oplog_logged=1"},
        EnvCase{"ForceDurableZeroOneDoesNotForce",
                {{"ORVANDEL_FORCE_DURABLE", "01"}, {"ORVANDEL_TEST_FAST_STORAGE", "1"}},
                "durable=0 oplog_nonlogged=0 data_nonlogged=0 oplog_async=0 | "
                "durable_at_close=0 in_memory=0 data_nonlogged_effective=0 drainers=0 "
                "oplog_logged=1"},
        EnvCase{"OplogNonLoggedEmpty",
                {{"ORVANDEL_OPLOG_NONLOGGED", ""}},
                "durable=1 oplog_nonlogged=1 data_nonlogged=0 oplog_async=0 | "
                "durable_at_close=1 in_memory=0 data_nonlogged_effective=0 drainers=0 "
                "oplog_logged=0"},
        EnvCase{"OplogNonLoggedNotUtf8",
                {{"ORVANDEL_OPLOG_NONLOGGED", "\xff"}},
                "durable=1 oplog_nonlogged=1 data_nonlogged=0 oplog_async=0 | "
                "durable_at_close=1 in_memory=0 data_nonlogged_effective=0 drainers=0 "
                "oplog_logged=0"},
        EnvCase{"OplogNonLoggedZeroStillCounts",
                {{"ORVANDEL_OPLOG_NONLOGGED", "0"}},
                "durable=1 oplog_nonlogged=1 data_nonlogged=0 oplog_async=0 | "
                "durable_at_close=1 in_memory=0 data_nonlogged_effective=0 drainers=0 "
                "oplog_logged=0"},
        EnvCase{"DataNonLoggedEmpty",
                {{"ORVANDEL_DATA_NONLOGGED", ""}},
                "durable=1 oplog_nonlogged=0 data_nonlogged=1 oplog_async=0 | " + kNonLogged},
        EnvCase{"DataNonLoggedNotUtf8",
                {{"ORVANDEL_DATA_NONLOGGED", "\xfe\xff"}},
                "durable=1 oplog_nonlogged=0 data_nonlogged=1 oplog_async=0 | " + kNonLogged},
        EnvCase{"DataNonLoggedInMemoryIsNotUsed",
                {{"ORVANDEL_DATA_NONLOGGED", "1"},
                 {"ORVANDEL_TEST_CONFIG", "create,in_memory=true"}},
                "durable=1 oplog_nonlogged=0 data_nonlogged=1 oplog_async=0 | "
                "durable_at_close=1 in_memory=1 data_nonlogged_effective=0 drainers=0 "
                "oplog_logged=1"},
        // in_memory=1 runs WiredTiger in memory but is not recognised, so
        // close asks for a final checkpoint, which such an engine refuses.
        EnvCase{"InMemoryNeedsTheExactSpelling",
                {{"ORVANDEL_TEST_CONFIG", "create,in_memory=1"}},
                kDefaults + kOpened,
                {"orvandel-storage: final checkpoint failed during close: WtError { code: 95, "
                 "message: \"Operation not supported\" }"}},
        // The asynchronous oplog: present with any value starts the drainers.
        EnvCase{"OplogAsyncEmpty",
                {{"ORVANDEL_OPLOG_ASYNC", ""}},
                "durable=1 oplog_nonlogged=0 data_nonlogged=0 oplog_async=1 | " + kOpenedAsync},
        EnvCase{"OplogAsyncNotUtf8",
                {{"ORVANDEL_OPLOG_ASYNC", "\x80"}},
                "durable=1 oplog_nonlogged=0 data_nonlogged=0 oplog_async=1 | " + kOpenedAsync}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvandel::storage

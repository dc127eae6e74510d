// Runs a program in a fresh process with a chosen environment and collects
// what it printed. Settings that are read once per process (environment
// switches) and simulated crashes can only be tested this way.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvandel::testing {

struct ChildOutput {
  std::string out;
  std::string err;
  int exit_code = -1;  // 128 + signal number when the child was killed
};

// One environment change: a value sets the variable (any bytes), nullopt
// removes it.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// Starts argv[0] (a path) with the parent's environment, minus every variable
// that begins with "ORVANDEL_", plus the changes; waits for it to end.
ChildOutput run_child(const std::vector<std::string>& argv, const std::vector<EnvChange>& env);

// Runs one test of the current test binary in a child: the test named by
// `test_name` ("Suite.Name") runs with ORVANDEL_TEST_CHILD=1 set, which
// `in_child()` reports, so that such a test does its work only there.
ChildOutput run_test_in_child(const std::string& test_name, std::vector<EnvChange> env);
bool in_child();

// A child test's report to its parent: one stdout line beginning "child: "
// (the test framework prints lines of its own). `child_report` gathers the
// reported lines, prefix removed, each with its line end.
void report_to_parent(const std::string& line);
std::string child_report(const ChildOutput& output);

// The standard-error lines that begin "orvandel-storage: ", in order,
// without their line ends; WiredTiger's own lines are left out.
std::vector<std::string> orvandel_lines(const std::string& err);

}  // namespace orvandel::testing

/*
 * Re-runs the test binary as a separate process so that a single test can execute under a
 * controlled environment, and captures what it prints. The parent spawns the child with both
 * output streams piped back, drains them until they close, then reaps the process and turns its
 * status into an exit code. Inside the child, an environment flag tells the test which role it
 * plays, and prefixed stdout lines carry its findings back, where the parent filters them out of
 * the test framework's own output.
 */
#include "child_process.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace orvandel::testing {
namespace {

constexpr const char* kChildFlag = "ORVANDEL_TEST_CHILD";

// readlink adds no terminator, so the returned length is what trims the zero-filled buffer to the
// real path.
std::string self_path() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) throw std::runtime_error("cannot find the test binary");
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** p = environ; *p != nullptr; ++p) {
    std::string entry(*p);
    // Inherited ORVANDEL_ variables are dropped, so the child sees only those the caller sets, and
    // a child flag in this process does not leak into its own children.
    if (entry.rfind("ORVANDEL_", 0) == 0) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    // Changes apply in order and the last one for a name wins. Matching on name plus "=" keeps a
    // change to FOO from removing FOOBAR; a change without a value just unsets the variable.
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

}  // namespace

ChildOutput run_child(const std::vector<std::string>& argv, const std::vector<EnvChange>& env) {
  std::vector<std::string> env_strings = child_environment(env);
  // These pointers refer into env_strings, which must stay alive and unmodified until the spawn
  // call returns.
  std::vector<char*> env_ptrs;
  for (auto& s : env_strings) env_ptrs.push_back(s.data());
  env_ptrs.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& s : args) arg_ptrs.push_back(s.data());
  arg_ptrs.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args.at(0).c_str(), &actions, nullptr, arg_ptrs.data(),
                         env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }

  ChildOutput result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[4096];
  // Both pipes are drained together, because a child blocked on a full stderr pipe would never
  // finish stdout. End of file arrives only because the parent has closed its own write ends.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN, so a bare hangup still reaches the n == 0
      // branch. Poll ignores entries whose fd is -1.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // Follows the shell convention: a child killed by SIGABRT (6) yields 134.
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

ChildOutput run_test_in_child(const std::string& test_name, std::vector<EnvChange> env) {
  env.emplace_back(kChildFlag, "1");
  return run_child({self_path(), "--gtest_filter=" + test_name, "--gtest_brief=1"}, env);
}

bool in_child() {
  const char* flag = std::getenv(kChildFlag);
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

namespace {

std::vector<std::string> lines_with_prefix(const std::string& text, std::string_view prefix) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) lines.push_back(std::move(line));
    // Skips the newline. For "a\nb" start goes 0, 2, 4, and the unterminated last line is still
    // kept.
    start = end + 1;
  }
  return lines;
}

constexpr std::string_view kReportPrefix = "child: ";

}  // namespace

void report_to_parent(const std::string& line) {
  std::string out = std::string(kReportPrefix) + line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::string child_report(const ChildOutput& output) {
  std::string report;
  for (const std::string& line : lines_with_prefix(output.out, kReportPrefix)) {
    report += line.substr(kReportPrefix.size()) + "\n";
  }
  return report;
}

std::vector<std::string> orvandel_lines(const std::string& err) {
  return lines_with_prefix(err, "orvandel-storage: ");
}

}  // namespace orvandel::testing

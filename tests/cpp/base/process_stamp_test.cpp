#include "base/process_stamp.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvandel {
namespace {

// The exit code of a forked child running `body` (which answers it), or -1.
template <class Body>
int in_forked_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Each check of a child sets one bit of its exit code when it fails.
TEST(ProcessStamp, AStampIsCurrentOnlyInTheProcessThatMadeIt) {
  const ProcessStamp parent = ProcessStamp::current();
  EXPECT_TRUE(parent.is_current());
  EXPECT_EQ(parent.pid(), ::getpid());

  const int child_failures = in_forked_child([&] {
    int failures = parent.is_current() ? 1 : 0;
    const ProcessStamp child = ProcessStamp::current();
    if (!child.is_current() || child.pid() != ::getpid()) failures |= 2;
    // A grandchild is neither its parent's process nor its grandparent's.
    const int grandchild = in_forked_child(
        [&] { return (parent.is_current() ? 1 : 0) | (child.is_current() ? 2 : 0); });
    if (grandchild != 0) failures |= 4;
    return failures;
  });
  EXPECT_EQ(child_failures, 0);
  // Nor is it current in a second child of the same process.
  EXPECT_EQ(in_forked_child([&] { return parent.is_current() ? 1 : 0; }), 0);
  EXPECT_TRUE(parent.is_current());
}

}  // namespace
}  // namespace orvandel

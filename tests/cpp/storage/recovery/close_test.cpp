// The close sequence and its standard-error lines, in fresh processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "storage/common/storage.hpp"
#include "storage/common/tables.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/homes.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Ends the child at once when the variable is unset, so that no null path reaches the open.
const char* child_home() {
  const char* home = std::getenv("ORVANDEL_TEST_HOME");
  if (home == nullptr) std::abort();
  return home;
}

// Reads through a connection of its own, so Storage's open and close do not run again. A missing
// table and a missing row both give false. The cursor is destroyed before its session, and the
// session before the connection.
bool has_state_row(const std::string& home) {
  auto conn = testing::raw_connection(home);
  auto session = testing::raw_session(conn);
  auto cursor = session.open_cursor(kOplogMetaTable);
  if (!cursor) return false;
  EXPECT_TRUE(cursor->set_key_s("state"));
  return cursor->search().has_value();
}

// Has no explicit release: the handle goes out of scope at the end of the body, and the parent
// test examines what that close printed and stored.
TEST(CloseChild, OpenThenRelease) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  const char* config = std::getenv("ORVANDEL_TEST_CONFIG");
  auto storage = config ? Storage::open_with_config(child_home(), config)
                        : Storage::open(child_home());
  ASSERT_TRUE(storage) << storage.error().display();
}

// Every session the connection allows is taken before the handle is
// released, so that close cannot open its own (the handle's idle sessions
// are closed first, or the close would find one free).
TEST(CloseChild, ReleaseWithoutAFreeSession) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  auto storage = Storage::open_with_config(child_home(), "create,session_max=1");
  ASSERT_TRUE(storage) << storage.error().display();
  (*storage)->sessions->close();
  // This second owner keeps the connection alive past the reset below, since the held sessions
  // still belong to it.
  std::shared_ptr<wt::WtConnection> conn = (*storage)->conn;
  std::vector<wt::WtSession> held;
  // The bound only stops an endless loop. Ending below 200 proves that the connection refused a
  // session, which the check after the loop requires.
  for (int i = 0; i < 200; ++i) {
    auto session = conn->open_session();
    if (!session) break;
    held.push_back(std::move(*session));
  }
  ASSERT_LT(held.size(), 200u);
  // Must come before held.clear(): clearing first would free sessions and let the close open one.
  storage->reset();
  held.clear();
}

TEST(Close, DefaultReleaseWritesTheStateRowAndReportsNothing) {
  // The cast gives both list elements the type const char*; a bare nullptr would leave the loop's
  // list without a common type.
  for (const char* config : {static_cast<const char*>(nullptr), "create,in_memory=true"}) {
    // A new home for each configuration, so a state row from the first pass cannot show up in the
    // second.
    testing::TempHome home;
    std::vector<testing::EnvChange> env = {{"ORVANDEL_TEST_HOME", home.path()}};
    if (config) env.emplace_back("ORVANDEL_TEST_CONFIG", config);
    auto child = testing::run_test_in_child("CloseChild.OpenThenRelease", env);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_EQ(testing::orvandel_lines(child.err), std::vector<std::string>{});
    // An in-memory engine leaves nothing on disk.
    EXPECT_EQ(has_state_row(home.path()), config == nullptr);
  }
}

TEST(Close, WithoutASessionTheSequenceEndsWithOneLine) {
  testing::TempHome home;
  auto child = testing::run_test_in_child("CloseChild.ReleaseWithoutAFreeSession",
                                          {{"ORVANDEL_TEST_HOME", home.path()}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  auto lines = testing::orvandel_lines(child.err);
  ASSERT_EQ(lines.size(), 1u) << child.err;
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // error code open.
  EXPECT_EQ(lines[0].rfind("orvandel-storage: failed to open session during close: WtError { "
                           "code: ",
                           0),
            0u)
      << lines[0];
  // The state row is written through a session, so a close that gets none leaves no row.
  EXPECT_FALSE(has_state_row(home.path()));
}

}  // namespace
}  // namespace orvandel::storage

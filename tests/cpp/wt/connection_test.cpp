// One connection per home directory whatever its spelling, and the panic
// latch fed by the connection's event handler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/cpp/support/temp_dir.hpp"
#include "wt/connection.hpp"
#include "wt/panic_latch.hpp"

namespace orvandel::wt {
namespace {

namespace fs = std::filesystem;

// What WiredTiger answers to a second open of a home under the same text.
const WtError kBusy{16, "Device or resource busy"};

// Other spellings of the directory `home` (an absolute path).
std::vector<std::string> other_spellings(const std::string& home, const std::string& link) {
  // The home must come without a trailing slash, or filename() would be empty and the two middle
  // spellings would lose their last component. For /tmp/h they are /tmp/./h and /tmp/h/../h. The
  // relative spelling holds only while the process keeps its current directory.
  fs::path absolute(home);
  return {
      home + "/",
      home + "/.",
      (absolute.parent_path() / "." / absolute.filename()).string(),
      (absolute / ".." / absolute.filename()).string(),
      fs::relative(absolute, fs::current_path()).string(),
      link,
  };
}

TEST(WtConnectionHome, OpenOnceUnderEverySpelling) {
  testing::TempDir home;
  testing::TempDir links;
  // The link sits in a directory of its own, so the home holds nothing but what the connection
  // puts there.
  const std::string link = links.path() + "/home-link";
  fs::create_directory_symlink(home.path(), link);

  // Held in an optional so that the connection can be closed in the middle of the test with
  // reset().
  std::optional<WtConnection> first(WtConnection::open(home.path(), "create").value());
  // The unchanged spelling comes first: it fixes the error that each other spelling must then give
  // as well.
  auto same = WtConnection::open(home.path(), "create");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), kBusy);
  for (const std::string& spelling : other_spellings(home.path(), link)) {
    auto again = WtConnection::open(spelling, "create");
    ASSERT_FALSE(again) << spelling;
    EXPECT_EQ(again.error(), kBusy) << spelling;
  }

  // Released, the home opens again under another spelling, and only once.
  first.reset();
  auto by_link = WtConnection::open(link, "create");
  ASSERT_TRUE(by_link) << by_link.error().display();
  // by_link is still alive here, so the plain path must be refused even though the holder was
  // opened through the link.
  auto by_path = WtConnection::open(home.path(), "create");
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error(), kBusy);
}

// The unknown setting makes the first open fail. Had that failure left the home marked as in use,
// the second open would be refused as busy, and its trailing slash shows that the release covers
// other spellings too.
TEST(WtConnectionHome, AFailedOpenLeavesTheHomeFree) {
  testing::TempDir home;
  auto refused = WtConnection::open(home.path(), "create,no_such_setting=1");
  ASSERT_FALSE(refused);
  auto opened = WtConnection::open(home.path() + "/", "create");
  EXPECT_TRUE(opened) << opened.error().display();
}

TEST(WtConnectionHome, ALiveConnectionHasNoPanic) {
  testing::TempDir home;
  auto conn = WtConnection::open(home.path(), "create");
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_FALSE(conn->panicked());
  EXPECT_EQ(conn->panic_error(), std::nullopt);
}

// The fixed start of the latched message. A cause, when there is one, follows after a colon and a
// space.
constexpr const char* kPanicText = "WT_PANIC: WiredTiger library panic";

// Ordinary failures only leave a candidate cause, and the latest one wins: error 28 replaces the
// detail dump noted before it. The expected message drops the bracketed prefix of the cause and
// carries none of the panic's own text.
TEST(PanicLatch, TripsOnPanicWithTheCauseReportedJustBefore) {
  PanicLatch latch;
  latch.note_failure(0, "[1:2][3:0x4], file:t.wt, WT_CURSOR.next: detail dump");
  latch.note_failure(28, "[1:2][3:0x4], eviction-server: write: No space left on device");
  EXPECT_FALSE(latch.tripped());
  EXPECT_EQ(latch.error(), std::nullopt);

  latch.note_failure(kPanic, "[1:2][3:0x4], eviction-server: __wt_panic: the process must exit");
  ASSERT_TRUE(latch.tripped());
  EXPECT_EQ(latch.error(),
            (WtError{kPanic, std::string(kPanicText) +
                                 ": eviction-server: write: No space left on device"}));

  // The first panic's error stays.
  latch.note_failure(22, "another failure");
  // This panic has a fresh cause on the same thread, so a latch that overwrote its error would now
  // show "another failure".
  latch.note_failure(kPanic, "another panic");
  EXPECT_EQ(latch.error()->message,
            std::string(kPanicText) + ": eviction-server: write: No space left on device");
}

// The join puts the other thread's failure before the panic for certain, so only the thread it
// came from can keep it out of the message. With no cause, the bare panic text is left.
TEST(PanicLatch, ACauseFromAnotherThreadIsNotTheCause) {
  PanicLatch latch;
  std::thread([&] { latch.note_failure(2, "elsewhere: No such file or directory"); }).join();
  latch.note_failure(kPanic, "the process must exit and restart");
  ASSERT_TRUE(latch.tripped());
  EXPECT_EQ(latch.error(), (WtError{kPanic, kPanicText}));
}

}  // namespace
}  // namespace orvandel::wt

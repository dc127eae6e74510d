// The cache figures of a connection that keeps statistics, and the quiet
// refusal of one that keeps none.
#include "wt/statistics.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/cpp/support/temp_dir.hpp"
#include "wt/connection.hpp"

namespace orvandel::wt {
namespace {

// Opens real connections on temporary homes and checks what CacheStatistics makes of their
// configuration. One test reads the figures through the same object before and after inserting
// rows and compares the two; the other expects an error code, nothing on stderr and no panic. The
// constant is 64 * 1048576 = 67108864, which the open text spells as 64M.
constexpr std::int64_t kCacheBytes = 64 << 20;

TEST(CacheStatistics, FiguresFollowTheWritesOfAConnectionWithStatistics) {
  testing::TempDir home;
  auto conn = WtConnection::open(home.path(), "create,cache_size=64M,statistics=(fast)").value();
  auto session = conn.open_session().value();
  auto statistics = CacheStatistics::open(session);
  ASSERT_TRUE(statistics) << statistics.error().display();
  const CacheFigures before = statistics->read().value();
  EXPECT_EQ(before.max_bytes, kCacheBytes);

  ASSERT_TRUE(session.create("table:t", "key_format=q,value_format=u"));
  {
    auto cursor = session.open_cursor("table:t").value();
    const std::string value(1000, 'v');
    for (std::int64_t key = 0; key < 2000; ++key) {
      cursor.set_key_q(key);
      cursor.set_value_u(value);
      ASSERT_TRUE(cursor.insert());
    }
  }
  // The same cursor reads afresh.
  const CacheFigures after = statistics->read().value();
  EXPECT_EQ(after.max_bytes, kCacheBytes);
  // 2000 rows of 1000 value bytes make 2,000,000, a lower bound since keys and page overhead come
  // on top. Taking the difference leaves out whatever was dirty before the inserts.
  EXPECT_GE(after.dirty_bytes - before.dirty_bytes, 2000 * 1000);
  EXPECT_GE(after.in_use_bytes, after.dirty_bytes);
}

TEST(CacheStatistics, AConnectionWithoutStatisticsRefusesQuietly) {
  for (const std::string config : {"create", "create,statistics=(none)"}) {
    SCOPED_TRACE(config);
    testing::TempDir home;
    auto conn = WtConnection::open(home.path(), config).value();
    auto session = conn.open_session().value();
    ::testing::internal::CaptureStderr();
    auto statistics = CacheStatistics::open(session);
    // Ends the capture before an assertion can leave the test, so that stderr does not stay
    // redirected.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(statistics);
    EXPECT_EQ(statistics.error().code, kInvalidArgument);
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(conn.panicked());
  }
}

}  // namespace
}  // namespace orvandel::wt

// When the cache pressure comes on and goes off: the thresholds, and the
// handle's sampler against a cache that a long transaction fills.
#include "storage/common/cache_pressure.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {
namespace {

using namespace std::chrono_literals;

wt::CacheFigures percent_full(std::int64_t in_use, std::int64_t dirty) {
  return wt::CacheFigures{1000, in_use * 10, dirty * 10};
}

TEST(CachePressure, ComesOnShortOfATriggerAndGoesOffUnderBothTargets) {
  struct Case {
    std::string name;
    bool was_on;
    wt::CacheFigures figures;
    bool on;
  };
  const std::vector<Case> cases = {
      {"quiet", false, percent_full(30, 3), false},
      {"dirty over its target only", false, percent_full(30, 12), false},
      {"dirty short of its mark", false, percent_full(30, 17), false},
      {"dirty past its mark, short of its trigger", false, percent_full(30, 19), true},
      {"full at two thirds of the way to its trigger", false, percent_full(91, 0), true},
      {"full over its target only", false, percent_full(85, 0), false},
      {"on, dirty still over its target", true, percent_full(30, 6), true},
      {"on, full still over its target", true, percent_full(81, 0), true},
      {"on, both back at their targets", true, percent_full(80, 5), false},
      {"on, both under their targets", true, percent_full(50, 1), false},
      {"a cache of no size", true, wt::CacheFigures{0, 10, 10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pressure_after(c.was_on, c.figures), c.on);
    // Off after any figures under both targets; those it samples slowly.
    if (under_targets(c.figures)) {
      EXPECT_FALSE(pressure_after(true, c.figures));
    }
  }
}

// A handle on a 32 MB cache without a log (a small home).
StorageHandle open_small_cache(const std::string& home, std::string_view extra) {
  StorageOptions options;
  options.config = "create,cache_size=32M," + std::string(extra);
  auto opened = open_storage(home, std::move(options));
  if (!opened) throw std::runtime_error(opened.error().display());
  return std::move(*opened);
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Writes 1 KB rows in one transaction on a session of its own, pausing after
// each hundred, until `enough` or 5900 rows are written: past 18% of the
// cache, short of 20% (the dirty trigger) with WiredTiger's own overhead.
// They stay uncommitted, so eviction cannot write them out, until the
// returned session commits.
wt::WtSession fill_uncommitted(Storage& storage, const std::function<bool()>& enough) {
  wt::WtSession session = storage.conn->open_session().value();
  EXPECT_TRUE(session.create("table:filler", "key_format=q,value_format=u"));
  EXPECT_TRUE(session.begin_transaction());
  auto cursor = session.open_cursor("table:filler").value();
  const std::string value(1024, 'f');
  for (std::int64_t key = 0; key < 5900 && !enough(); ++key) {
    cursor.set_key_q(key);
    cursor.set_value_u(value);
    EXPECT_TRUE(cursor.insert());
    if (key % 100 == 99) std::this_thread::sleep_for(5ms);
  }
  return session;
}

TEST(CacheSampler, PressureComesOnBeforeTheDirtyTriggerAndGoesOffOnceWrittenOut) {
  testing::TempHome home;
  StorageHandle storage = open_small_cache(home.path(), "statistics=(fast)");
  const CachePressure& pressure = storage->runtime->cache_pressure;
  EXPECT_FALSE(pressure.on());
  {
    wt::WtSession filler = fill_uncommitted(*storage, [&] { return pressure.on(); });
    // Before 20% of the cache was dirty: the writer was never made to wait.
    EXPECT_TRUE(pressure.on());
    EXPECT_TRUE(filler.commit_transaction());
  }
  EXPECT_TRUE(eventually([&] { return !pressure.on(); }, 60s));
}

TEST(CacheSampler, NoPressureWithoutStatisticsOrInMemory) {
  for (const std::string extra : {"log=(enabled=false)", "statistics=(fast),in_memory=true"}) {
    SCOPED_TRACE(extra);
    testing::TempHome home;
    StorageHandle storage = open_small_cache(home.path(), extra);
    bool seen = false;
    wt::WtSession filler = fill_uncommitted(*storage, [&] {
      seen = seen || storage->runtime->cache_pressure.on();
      return false;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(seen || storage->runtime->cache_pressure.on());
    EXPECT_TRUE(filler.rollback_transaction());
  }
}

}  // namespace
}  // namespace orvandel::storage

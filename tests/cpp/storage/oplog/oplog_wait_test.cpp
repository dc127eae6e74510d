// wait_for_oplog and the wake-ups it must not miss: one that lands as a
// slice of the wait times out, and writes from another thread at any moment
// of the wait, in both oplog modes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/visibility.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How late a wait may return after what should end it. A wait that misses
// its wake-up returns a whole slice (100 ms) late or more.
constexpr milliseconds kMostLate{50};

auto never_panicked = [] { return false; };

// What lands as the first slice times out: a wake-up alone, or a write that
// also moves the visible sequence.
struct LateWake {
  const char* name;
  bool moves_sequence;
};

void PrintTo(const LateWake& wake, std::ostream* out) { *out << wake.name; }

class WakeAsASliceTimesOut : public ::testing::TestWithParam<LateWake> {};

// The first slice that times out lets another thread wake the waiters
// before the waiter takes the lock back, as happens when a write commits
// just as a timed wait's deadline passes: the notification finds nobody
// asleep on the condition variable.
TEST_P(WakeAsASliceTimesOut, EndsTheWait) {
  SharedOplogState shared{OplogState{}};  // synchronous mode: visible 0
  bool landed = false;
  steady_clock::time_point landed_at;
  auto sleep = [&](std::unique_lock<std::mutex>& lock, microseconds slice) {
    if (shared.changed.wait_for(lock, slice) == std::cv_status::no_timeout || landed) return;
    lock.unlock();
    std::thread([&] {
      std::scoped_lock guard(shared.mutex);
      if (GetParam().moves_sequence) ++shared.state.next_seq;
      shared.wake_waiters_locked();
    }).join();
    landed = true;
    landed_at = steady_clock::now();
    lock.lock();
  };
  std::int64_t seen = wait_for_oplog_wake(shared, false, 0, 2000, never_panicked, sleep);
  const auto returned_at = steady_clock::now();
  ASSERT_TRUE(landed);
  EXPECT_EQ(seen, GetParam().moves_sequence ? 1 : 0);
  EXPECT_LE(returned_at - landed_at, kMostLate);
}

INSTANTIATE_TEST_SUITE_P(Wakes, WakeAsASliceTimesOut,
                         ::testing::Values(LateWake{"WakeUpAlone", false},
                                           LateWake{"Write", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OplogWait, WakeUpsWithoutANotificationDoNotEndTheWait) {
  SharedOplogState shared{OplogState{}};
  int slices = 0;
  // Every slice ends early, as a spurious wake-up of the condition variable.
  auto sleep = [&](std::unique_lock<std::mutex>& lock, microseconds slice) {
    ++slices;
    lock.unlock();
    std::this_thread::sleep_for(std::min(slice, microseconds(milliseconds(5))));
    lock.lock();
  };
  const auto start = steady_clock::now();
  EXPECT_EQ(wait_for_oplog_wake(shared, false, 0, 60, never_panicked, sleep), 0);
  EXPECT_GE(steady_clock::now() - start, milliseconds(60));
  EXPECT_GT(slices, 1);
}

// Fifty moments of a wait of `timeout`: every other one spread evenly over
// it, the others within 2 ms of the ends of its inner 100 ms slices, where
// a slice's time-out can meet the write (when it has no inner slice end,
// all are spread). The last 20 ms are left out: a write there can become
// visible after the wait has ended by itself.
std::vector<microseconds> write_moments(milliseconds timeout) {
  constexpr int kTries = 50;
  const microseconds first = milliseconds(2);
  const microseconds span = timeout - milliseconds(20) - first;
  const std::vector<microseconds> around = {microseconds(-2000), microseconds(-1000),
                                            microseconds(-300),  microseconds(0),
                                            microseconds(300),   microseconds(1000),
                                            microseconds(2000)};
  const auto inner_ends = timeout / milliseconds(100) - 1;
  std::vector<microseconds> moments;
  for (int i = 0; i < kTries; ++i) {
    if (i % 2 == 1 && inner_ends > 0) {
      const auto end = milliseconds(100) * (1 + (i / 2) % inner_ends);
      moments.push_back(end + around[static_cast<std::size_t>(i / 2) % around.size()]);
    } else {
      moments.push_back(first + span * i / (kTries - 1));
    }
  }
  return moments;
}

// A waiter and a writer on one handle (the parameter: asynchronous oplog).
// The writer inserts a document at a chosen moment of the wait and notes
// when its entry is visible (in synchronous mode, as the insert returns);
// the wait must return within kMostLate of that.
class WaitMeetsWrite : public ::testing::TestWithParam<bool> {};

TEST_P(WaitMeetsWrite, EveryWaitReturnsSoonAfterTheWrite) {
  testing::TempHome home;
  StorageHandle storage = testing_support::open_async(home.path(), GetParam());
  const core::Bytes doc = testing_support::encode(core::Document{{"x", 1}});
  // The collection exists before any wait is timed.
  ASSERT_TRUE(insert_one(*storage, "db", "c", doc));
  wait_oplog_drained(*storage);
  for (int timeout_ms : {100, 200, 300}) {
    for (microseconds moment : write_moments(milliseconds(timeout_ms))) {
      const std::int64_t after = visible_oplog_seq(*storage);
      steady_clock::time_point visible_at;
      const auto start = steady_clock::now();
      std::thread writer([&] {
        std::this_thread::sleep_until(start + moment);
        ASSERT_TRUE(insert_one(*storage, "db", "c", doc));
        while (visible_oplog_seq(*storage) <= after) std::this_thread::yield();
        visible_at = steady_clock::now();
      });
      auto seen = wait_for_oplog(*storage, after, static_cast<std::uint64_t>(timeout_ms));
      const auto returned_at = steady_clock::now();
      writer.join();
      ASSERT_TRUE(seen) << seen.error().display();
      EXPECT_LE(returned_at - visible_at, kMostLate)
          << "a wait of " << timeout_ms << " ms, the write at " << moment.count() << " us";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OplogModes, WaitMeetsWrite, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "Asynchronous" : "Synchronous");
                         });

}  // namespace
}  // namespace orvandel::storage

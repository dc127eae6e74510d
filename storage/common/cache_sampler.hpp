// CacheSampler: the handle's thread that keeps its cache pressure
// (cache_pressure.hpp) up to date.
//
// Every kCacheSampleInterval, or kQuietCacheSampleInterval while the cache
// is under both targets, it reads WiredTiger's cache figures
// (wt/statistics.hpp) on a session of its own and sets the runtime's
// pressure from them. It ends, leaving the pressure off, when stopped (by the
// close), once WiredTiger has panicked, or when a read fails (reported as a
// diagnostic). On a connection that keeps no statistics none is started,
// quietly: the pressure then stays off. In memory every byte of the cache
// stays dirty, so the figures would keep the pressure on for good, while
// WiredTiger has nowhere to write pages out to: the open starts no sampler.
//
// Move-only; started and stopped by the handle's open and close only.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "storage/common/background_thread.hpp"
#include "storage/common/session_pool.hpp"
#include "storage/common/shared_runtime.hpp"

namespace orvandel::storage {

// A bulk write fills the cache by a few percent in tens of milliseconds at
// most: from under the targets to the pressure's thresholds takes it
// hundreds. A sample costs WiredTiger tens of microseconds (the cursor
// gathers every figure it keeps): every 2 ms, a few percent of a processor
// that an idle handle need not spend.
inline constexpr std::chrono::milliseconds kCacheSampleInterval{2};
inline constexpr std::chrono::milliseconds kQuietCacheSampleInterval{20};

inline constexpr std::string_view kCacheSamplerThreadName = "orvandel-cache-sampler";

class CacheSampler {
 public:
  // No thread.
  CacheSampler() = default;

  // Starts the thread over the runtime's connection once a statistics
  // cursor opens there, tried on a session of `sessions` (the handle's pool:
  // a connection short of sessions has one there); none when it does not,
  // and none (with a diagnostic) when no thread can be started.
  static CacheSampler start(std::shared_ptr<SharedRuntime> runtime, SessionPool& sessions);

  // Ends the thread and waits for it, unless WiredTiger has panicked
  // (BackgroundThread::finish_or_abandon). No-op without a thread.
  void stop(const wt::WtConnection& conn) noexcept;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  BackgroundThread thread_;
};

}  // namespace orvandel::storage

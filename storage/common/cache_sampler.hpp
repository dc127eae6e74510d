// CacheSampler: the handle's thread that keeps its cache pressure
// (cache_pressure.hpp) up to date.
//
// Every kCacheSampleInterval it reads WiredTiger's cache figures
// (wt/statistics.hpp) on a session of its own and sets the runtime's
// pressure from them. It ends, leaving the pressure off, when stopped (by the
// close), once WiredTiger has panicked, or when a read fails (reported as a
// diagnostic). On a connection that keeps no statistics it ends at once,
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
#include "storage/common/shared_runtime.hpp"

namespace orvandel::storage {

// A bulk write fills the cache by a few percent in tens of milliseconds at
// most; a sample costs WiredTiger some microseconds.
inline constexpr std::chrono::milliseconds kCacheSampleInterval{2};

inline constexpr std::string_view kCacheSamplerThreadName = "orvandel-cache-sampler";

class CacheSampler {
 public:
  // No thread.
  CacheSampler() = default;

  // Starts the thread over the runtime's connection; none (with a
  // diagnostic) when no thread can be started.
  static CacheSampler start(std::shared_ptr<SharedRuntime> runtime);

  // Ends the thread and waits for it, unless WiredTiger has panicked
  // (BackgroundThread::finish_or_abandon). No-op without a thread.
  void stop(const wt::WtConnection& conn) noexcept;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  BackgroundThread thread_;
};

}  // namespace orvandel::storage

/*
 * Probes once for statistics on a pooled session, then runs a thread that turns each reading of
 * the cache into the runtime's pressure flag. The thread shares ownership of the runtime and of
 * the atomic stop flag, so both outlive the CacheSampler if a panic leaves the thread detached.
 */
#include "storage/common/cache_sampler.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "storage/common/cache_pressure.hpp"
#include "storage/common/diagnostics.hpp"
#include "storage/common/thread_name.hpp"
#include "wt/statistics.hpp"

namespace orvandel::storage {
namespace {

// Whether a statistics cursor opens on a session of the pool: a failure
// other than the refusal of a connection without statistics is reported.
bool statistics_open(SessionPool& sessions) {
  auto session = sessions.lease();
  if (!session) {
    report_diagnostic("no cache sampler: " + session.error().debug());
    return false;
  }
  auto statistics = wt::CacheStatistics::open(*session);
  if (!statistics && statistics.error().code != wt::kInvalidArgument) {
    report_diagnostic("no cache sampler: " + statistics.error().debug());
  }
  return statistics.has_value();
}

void sample_until_stopped(SharedRuntime& runtime, const std::atomic<bool>& stop) {
  auto session = runtime.conn->open_session();
  if (!session) {
    report_diagnostic("cache sampler could not open a session: " + session.error().debug());
    return;
  }
  auto statistics = wt::CacheStatistics::open(*session);
  if (!statistics) {
    report_diagnostic("cache sampler could not read statistics: " + statistics.error().debug());
    return;
  }
  // Carried between readings because the thresholds differ by direction: at 10% dirty with 70% in
  // use, a pressure already on stays on, while one that is off stays off.
  bool on = false;
  while (!stop.load() && !runtime.conn->panicked()) {
    auto figures = statistics->read();
    if (!figures) {
      // A read that fails because of a panic ends the loop without a report.
      if (!runtime.conn->panicked()) {
        report_diagnostic("cache sampler stopped: " + figures.error().debug());
      }
      break;
    }
    on = pressure_after(on, *figures);
    runtime.cache_pressure.set(on);
    // The stop flag is not looked at during this sleep, so a close may wait out a pause of up to
    // 20 ms or so.
    std::this_thread::sleep_for(under_targets(*figures) ? kQuietCacheSampleInterval
                                                        : kCacheSampleInterval);
  }
  // With no further readings, a flag left on would make calls tell their hook for the rest of the
  // handle's life.
  runtime.cache_pressure.set(false);
}

}  // namespace

CacheSampler CacheSampler::start(std::shared_ptr<SharedRuntime> runtime,
                                 SessionPool& sessions) {
  CacheSampler sampler;
  if (!statistics_open(sessions)) return sampler;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    sampler.thread_ = BackgroundThread::start([runtime = std::move(runtime), stop]() noexcept {
      set_current_thread_name(kCacheSamplerThreadName);
      sample_until_stopped(*runtime, *stop);
    });
    // Reached only when the thread has started; after a throw stop_ stays null and stop does
    // nothing.
    sampler.stop_ = std::move(stop);
  } catch (const std::system_error& error) {
    report_diagnostic("could not spawn the cache sampler thread: " + start_error_text(error));
  }
  return sampler;
}

void CacheSampler::stop(const wt::WtConnection& conn) noexcept {
  // The flag must be set before the wait, which otherwise ends only if the thread stops by itself
  // or WiredTiger panics.
  if (stop_) stop_->store(true);
  thread_.finish_or_abandon(conn);
}

}  // namespace orvandel::storage

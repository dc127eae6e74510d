#include "storage/common/cache_pressure.hpp"

namespace orvandel::storage {
namespace {

// Whether `bytes` is over `percent` of a cache of `max_bytes` (no cache
// WiredTiger can hold makes the products overflow).
bool over(std::int64_t bytes, std::int64_t percent, std::int64_t max_bytes) {
  return bytes * 100 > max_bytes * percent;
}

}  // namespace

bool under_targets(const wt::CacheFigures& figures) {
  const std::int64_t max = figures.max_bytes;
  if (max <= 0) return true;
  return !over(figures.dirty_bytes, kDirtyTargetPercent, max) &&
         !over(figures.in_use_bytes, kUsedTargetPercent, max);
}

bool pressure_after(bool was_on, const wt::CacheFigures& figures) {
  const std::int64_t max = figures.max_bytes;
  if (max <= 0) return false;
  if (was_on) return !under_targets(figures);
  return over(figures.dirty_bytes, kDirtyPressedPercent, max) ||
         over(figures.in_use_bytes, kUsedPressedPercent, max);
}

}  // namespace orvandel::storage

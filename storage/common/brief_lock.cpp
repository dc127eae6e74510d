/*
 * Spins on try_lock with a processor pause between attempts, then falls back to a blocking lock.
 * On architectures other than x86 and 64-bit ARM the pause is empty and the attempts follow each
 * other directly.
 */
#include "storage/common/brief_lock.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace orvandel::storage {
namespace {

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

std::unique_lock<std::mutex> lock_briefly_held(std::mutex& mutex) {
  for (int i = 0; i < kBriefLockTries; ++i) {
    // try_lock already owns the mutex here; adopt_lock hands that ownership over without locking a
    // second time.
    if (mutex.try_lock()) return std::unique_lock(mutex, std::adopt_lock);
    cpu_pause();
  }
  return std::unique_lock(mutex);
}

}  // namespace orvandel::storage

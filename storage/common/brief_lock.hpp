// Taking a mutex that is only ever held for short stretches: try it for a
// moment before sleeping on it. A thread put to sleep on a contended mutex
// makes its holder pay a wake-up call, and on a busy machine it may wait
// long for a CPU again, far longer than the holder kept the mutex.
#pragma once

#include <mutex>

namespace orvandel::storage {

// The mutex locked, after up to kBriefLockTries attempts with a pause
// between them, then a plain lock.
inline constexpr int kBriefLockTries = 128;
std::unique_lock<std::mutex> lock_briefly_held(std::mutex& mutex);

}  // namespace orvandel::storage

// Which process made something: for state that fork copies into a child but
// that only the process that made it may use (a WiredTiger connection, the
// threads that serve it, locks that a thread of the parent may have held at
// the fork).
//
// The check is one relaxed atomic load: a handler registered with
// pthread_atfork bumps the process's fork generation in every child, so a
// stamp made before a fork no longer matches in the child (nor in any of its
// descendants: the generation only grows along a line of forks). getpid()
// would be a system call per check. The handler is registered by the first
// ProcessStamp::current(), before that stamp is read, so no stamped state
// predates it.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "base/invariant.hpp"

namespace orvandel {

namespace detail {

inline std::atomic<std::uint64_t> fork_generation{0};

inline void count_fork_in_child() noexcept {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail

class ProcessStamp {
 public:
  // The calling process's stamp.
  static ProcessStamp current() {
    static const bool watching =
        pthread_atfork(nullptr, nullptr, &detail::count_fork_in_child) == 0;
    check_invariant(watching, "pthread_atfork refused the fork handler");
    return ProcessStamp(::getpid(), detail::fork_generation.load(std::memory_order_relaxed));
  }

  // Whether the calling process is the stamped one, not a child forked from
  // it (or from one of its descendants) after the stamp was made.
  bool is_current() const noexcept {
    return generation_ == detail::fork_generation.load(std::memory_order_relaxed);
  }

  // The stamped process's id, for messages.
  pid_t pid() const noexcept { return pid_; }

 private:
  ProcessStamp(pid_t pid, std::uint64_t generation) : pid_(pid), generation_(generation) {}

  pid_t pid_;
  std::uint64_t generation_;
};

}  // namespace orvandel

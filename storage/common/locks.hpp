// The storage's locks: the one order they are taken in, and a mutex that
// knows, in debug builds, which thread holds it.
//
// Lock order. A thread that holds several of these took them in this order,
// and never takes one higher in the list while it holds a lower one:
//  1. The DDL mutex (SharedRuntime::ddl_mutex, shared_runtime.hpp, named
//     Storage::ddl_mutex for the operations). It guards no data: it serialises catalog, index,
//     user, role and profiler changes, the stable checkpoints and the
//     timestamps between them (oplog/checkpoints.hpp), the oplog's no-op
//     heartbeat, and the open's settling of unfinished drops and renames.
//  2. Collection locks (collection_locks.hpp): the write lock of one
//     (database, collection); several in ascending (database, collection)
//     byte order (ddl/locks.hpp).
//  3. A WiredTiger session leased from the handle's pool (session_pool.hpp).
//  4. The prune mutex (OplogPruner::prune_mutex, oplog_state.hpp): one
//     oplog prune at a time; the prune works on a session of its own, with
//     no transaction of its caller's open.
//  5. A pass through the commit gate (commit_gate.hpp), held by a write of
//     the asynchronous oplog from reading its commit stamp to numbering its
//     entries; a stable checkpoint closes the gate while it reads its
//     stable point.
//  6. The OplogState mutex (SharedOplogState::mutex, oplog_state.hpp), in
//     short sections without input or output; its condition variable wakes
//     the oplog waiters.
// Leaves, held briefly and with nothing taken under them: the mutexes
// of the collection-lock registry, the session pool, the catalog cache
// (catalog_cache.hpp), the commit gate's own state, the asynchronous oplog's
// queue and drainer channels (oplog/async_queue.hpp; a drainer takes them
// and the OplogState mutex one at a time), and the mutexes over the handles
// of the drainer threads and of the checkpoint thread.
//
// A function that needs a lock held by its caller says so in its comment
// and, where the lock is a CheckedMutex, checks it with assert_held.
//
// Every mutex member names what it guards. They are CheckedMutexes, except
// where a std::condition_variable waits on the mutex (it needs a
// std::mutex): the OplogState mutex, the commit gate's, the asynchronous
// oplog's queue and channels, a background thread's end; and the catalog
// cache's, a reader-writer lock.
#pragma once

#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#ifndef NDEBUG
#include <atomic>
#include <thread>
#endif

#include "base/invariant.hpp"

namespace orvandel::storage {

// A mutex (usable with std::scoped_lock and std::unique_lock, not with
// std::condition_variable) that in debug builds records the thread holding
// it. Release builds keep the bare mutex, and assert_held does nothing.
class CheckedMutex {
 public:
  void lock() {
    mutex_.lock();
    note_owner();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    note_owner();
    return true;
  }
  void unlock() {
    clear_owner();
    mutex_.unlock();
  }

  // Debug builds: an internal failure ("<name> is not held") unless the
  // calling thread holds the mutex.
  void assert_held(
      [[maybe_unused]] std::string_view name,
      [[maybe_unused]] std::source_location where = std::source_location::current()) const {
#ifndef NDEBUG
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
      internal_failure(std::string(name) + " is not held", where);
    }
#endif
  }

 private:
#ifndef NDEBUG
  // Only the holder writes its own id, so a thread reading its own id here
  // holds the mutex; relaxed order suffices for that question.
  void note_owner() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void clear_owner() { owner_.store(std::thread::id(), std::memory_order_relaxed); }
  std::atomic<std::thread::id> owner_{};
#else
  void note_owner() {}
  void clear_owner() {}
#endif
  std::mutex mutex_;
};

}  // namespace orvandel::storage

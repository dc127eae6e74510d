// MayBlockHook: how an operation tells its caller that it is about to wait or
// to work long.
//
// Every operation of api.hpp takes one, for that call only. The storage calls
// it before it waits for something another thread holds or may take long
// to give (a collection lock, the DDL or prune mutex, the commit gate, room
// in the asynchronous oplog's queue, a write-conflict back-off, the oplog,
// a drain), always trying first so that an uncontended call does not call
// it; and before any long work: a scan of an index or a collection, a write
// of several documents, an index build, a catalog change (an implicit
// creation of a collection included), an open. Short work (reads and writes
// by `_id`, finds answered by at most kFewIdLookups `_id` lookups) calls it
// only while WiredTiger's cache is pressed or a bulk write fills it, when
// any call entering WiredTiger may be made to evict pages
// (cache_pressure.hpp): every call then calls it before it leases its
// session. Waits inside WiredTiger that the pressure does not foresee are
// not seen: its schema lock (held by a checkpoint, say), and an eviction
// when the handle has no cache sampler or the cache filled faster than it
// samples.
//
// The Python layer gives up the interpreter lock in its hook and takes it
// back only once the operation has returned, never inside it: a thread
// waiting for the interpreter lock while holding one of the storage's locks
// could deadlock against a thread holding the interpreter lock and waiting
// for that one. The hook is called on the calling thread, may be called with
// the storage's locks held and several times per call (only the first call
// matters to it), and must neither block nor fail.
#pragma once

#include <cstddef>
#include <mutex>

namespace orvandel::storage {

class MayBlockHook {
 public:
  virtual void before_blocking() = 0;

 protected:
  ~MayBlockHook() = default;
};

// The hook of a caller with nothing to give up (the handle's own background
// threads, C++ tests): it does nothing.
MayBlockHook& ignore_blocking();

// The most `_id` lookups a find, count, update or delete answers without
// calling the hook (an `_id` `$in` of at most this many distinct ids).
inline constexpr std::size_t kFewIdLookups = 16;

// `mutex` locked; when another thread holds it, the hook is called before
// the wait.
template <class Mutex>
std::unique_lock<Mutex> lock_announcing_wait(Mutex& mutex, MayBlockHook& may_block) {
  std::unique_lock lock(mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    may_block.before_blocking();
    lock.lock();
  }
  return lock;
}

}  // namespace orvandel::storage

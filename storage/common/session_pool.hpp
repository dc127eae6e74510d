// The handle's WiredTiger sessions, kept open across calls.
//
// Opening and closing a session per call cost more than the work of a short
// call, so a call leases one from its handle's pool and the lease hands it
// back when it goes. Handing back ends what the call left: a transaction
// still running (a read's snapshot, a write that failed on its way out) is
// rolled back, so no snapshot and no lock outlives a call. A call's cursors
// are closed before its lease goes (they are released before their session,
// wt/cursor.hpp); WiredTiger keeps closed cursors in the session's cursor
// cache, reset, and a later open of the same table and configuration reuses
// one, which costs little more than keeping it open would, and unlike an open
// cursor does not make a drop of the table fail with EBUSY.
//
// The pool belongs to one handle, so no session serves a later handle. It
// keeps at most `max_idle` sessions between calls and closes the ones handed
// back beyond that, so the sessions open number the calls in flight plus that
// bound, however many threads come and go. The close sequence closes the
// idle ones before the connection closes; none is leased then, since a call
// holds its handle while it runs. Once WiredTiger has panicked no session is
// touched again: handed-back and idle sessions are abandoned unclosed, as
// the connection is (wt/connection.hpp).
//
// Thread-safe; a lease is used by one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "storage/common/errors.hpp"
#include "storage/common/locks.hpp"
#include "wt/connection.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class SessionPool;

// A session of the pool for one call; handed back when released.
class SessionLease : public wt::WtSession {
 public:
  SessionLease(SessionLease&& other) noexcept;
  SessionLease& operator=(SessionLease&&) = delete;
  ~SessionLease();

 private:
  friend class SessionPool;
  SessionLease(SessionPool& pool, wt::WtSession&& session) noexcept
      : wt::WtSession(std::move(session)), pool_(&pool) {}

  SessionPool* pool_;
};

class SessionPool {
 public:
  // Twice the hardware threads: enough for every core to have a call in
  // flight and another starting.
  static std::size_t default_max_idle();

  SessionPool(std::shared_ptr<wt::WtConnection> conn, std::size_t max_idle);
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;
  ~SessionPool();

  // An idle session, the one handed back last (its cursor cache is the
  // warmest), or a new one when none is idle.
  Result<SessionLease> lease();

  // Closes the idle sessions (abandons them after a panic); a session handed
  // back afterwards is closed rather than kept. Called by the close sequence.
  void close() noexcept;

  std::size_t idle_count() const;
  // Sessions leased and not yet handed back.
  std::size_t leased_count() const;

 private:
  friend class SessionLease;
  void give_back(wt::WtSession&& session) noexcept;

  std::shared_ptr<wt::WtConnection> conn_;
  const std::size_t max_idle_;
  // Guards the three members below; held only to take or hand back a
  // session, never while WiredTiger opens or closes one.
  mutable CheckedMutex mutex_;
  std::vector<wt::WtSession> idle_;  // guarded by mutex_
  std::size_t leased_ = 0;           // guarded by mutex_
  bool closed_ = false;              // guarded by mutex_
};

}  // namespace orvandel::storage

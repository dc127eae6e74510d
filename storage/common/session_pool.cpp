/*
 * Lends WiredTiger sessions to calls and takes them back in the lease's destructor. A lease takes
 * the last idle session or opens a new one; give_back rolls back a transaction still running, then
 * keeps the session if the pool is open and below its bound. The mutex covers only the
 * bookkeeping: opening, rollback and closing run outside it.
 */
#include "storage/common/session_pool.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "storage/common/diagnostics.hpp"

namespace orvandel::storage {

SessionLease::SessionLease(SessionLease&& other) noexcept
    : wt::WtSession(std::move(other)), pool_(std::exchange(other.pool_, nullptr)) {}

SessionLease::~SessionLease() {
  // A moved-from lease has a null pool_, so each session is handed back once, by the lease holding
  // it last.
  if (pool_ != nullptr) pool_->give_back(std::move(static_cast<wt::WtSession&>(*this)));
}

std::size_t SessionPool::default_max_idle() {
  // hardware_concurrency() may answer 0 when the count is unknown; the bound is then 2, and with 8
  // threads it is 16.
  return 2 * std::max(1u, std::thread::hardware_concurrency());
}

SessionPool::SessionPool(std::shared_ptr<wt::WtConnection> conn, std::size_t max_idle)
    : conn_(std::move(conn)), max_idle_(max_idle) {
  // Handing back never allocates.
  idle_.reserve(max_idle_);
}

SessionPool::~SessionPool() {
  close();
  if (leased_count() != 0) {
    report_diagnostic("a session pool was released with sessions still leased");
  }
}

Result<SessionLease> SessionPool::lease() {
  {
    std::scoped_lock guard(mutex_);
    if (!idle_.empty()) {
      wt::WtSession session = std::move(idle_.back());
      idle_.pop_back();
      ++leased_;
      return SessionLease(*this, std::move(session));
    }
    // Counted before the open, which runs without the lock; a failed open takes the count back.
    ++leased_;
  }
  auto opened = conn_->open_session();
  if (!opened) {
    std::scoped_lock guard(mutex_);
    --leased_;
    return std::unexpected(StorageError::from_wt(std::move(opened.error())));
  }
  return SessionLease(*this, std::move(*opened));
}

void SessionPool::give_back(wt::WtSession&& returned) noexcept {
  wt::WtSession session = std::move(returned);
  if (conn_->panicked()) {
    session.abandon();
  } else if (session.in_transaction()) {
    (void)session.rollback_transaction();
  }
  std::unique_lock guard(mutex_);
  --leased_;
  if (!closed_ && idle_.size() < max_idle_ && !conn_->panicked()) {
    idle_.push_back(std::move(session));
    return;
  }
  guard.unlock();
  // Closed here, outside the lock.
}

void SessionPool::close() noexcept {
  std::vector<wt::WtSession> sessions;
  {
    std::scoped_lock guard(mutex_);
    closed_ = true;
    // The swap also takes away the capacity reserved for idle_; closed_, set under the same lock,
    // keeps give_back from pushing into it afterwards.
    sessions.swap(idle_);
  }
  if (conn_->panicked()) {
    for (wt::WtSession& session : sessions) session.abandon();
  }
}

std::size_t SessionPool::idle_count() const {
  std::scoped_lock guard(mutex_);
  return idle_.size();
}

std::size_t SessionPool::leased_count() const {
  std::scoped_lock guard(mutex_);
  return leased_;
}

}  // namespace orvandel::storage

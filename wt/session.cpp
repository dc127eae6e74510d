/*
 * Forwards calls to one WiredTiger session and keeps a record of its transaction in step with
 * them. Begin, commit, rollback and checkpoint go through call_with_config, which updates that
 * record once WiredTiger has answered. open_cursor hands the same record to its cursors, so their
 * writes are counted against the session's running transaction.
 */
#include "wt/session.hpp"

#include <wiredtiger.h>

#include <string>
#include <utility>

#include "wt/cstring.hpp"
#include "wt/messages.hpp"

namespace orvandel::wt {

WtSession::WtSession(WtSession&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      writes_(std::move(other.writes_)) {}

WtSession& WtSession::operator=(WtSession&& other) noexcept {
  if (this != &other) {
    // The session held so far is closed before its pointer is overwritten, or it would leak. On
    // self-assignment this would close the very session being kept, hence the test above.
    close();
    session_ = std::exchange(other.session_, nullptr);
    writes_ = std::move(other.writes_);
  }
  return *this;
}

WtSession::~WtSession() { close(); }

void WtSession::close() noexcept {
  // Its transaction, if one runs, ends with it (or with the panicked
  // connection it was abandoned to).
  if (writes_) writes_->end_transaction();
  // Null after a move or an abandon. Testing it only now lets an abandoned session, which still
  // has its record, end its transaction there.
  if (session_ == nullptr) return;
  (void)session_->close(session_, nullptr);
  session_ = nullptr;
}

WtResult<void> WtSession::create(std::string_view uri, std::string_view config) {
  auto uri_c = detail::c_string(uri);
  if (!uri_c) return std::unexpected(std::move(uri_c.error()));
  auto config_c = detail::c_string(config);
  if (!config_c) return std::unexpected(std::move(config_c.error()));
  return check(session_->create(session_, uri_c->c_str(), config_c->c_str()));
}

WtResult<void> WtSession::drop(std::string_view uri) {
  auto uri_c = detail::c_string(uri);
  if (!uri_c) return std::unexpected(std::move(uri_c.error()));
  return check(session_->drop(session_, uri_c->c_str(), nullptr));
}

WtResult<WtCursor> WtSession::open_cursor(std::string_view uri,
                                          std::optional<std::string_view> config) {
  auto uri_c = detail::c_string(uri);
  if (!uri_c) return std::unexpected(std::move(uri_c.error()));
  auto config_c = detail::c_string(config);
  if (!config_c) return std::unexpected(std::move(config_c.error()));
  WT_CURSOR* cursor = nullptr;
  const int rc = session_->open_cursor(session_, uri_c->c_str(), nullptr,
                                       detail::c_str_or_null(*config_c), &cursor);
  if (rc != 0) return std::unexpected(WtError::from_code(rc));
  // The cursor gets a plain pointer to a record the session owns, so it must be gone before the
  // session is destroyed or assigned over.
  return WtCursor(cursor, writes_.get());
}

WtResult<void> WtSession::call_with_config(Method method, std::optional<std::string_view> config,
                                           TransactionStep step) {
  auto config_c = detail::c_string(config);
  if (!config_c) return std::unexpected(std::move(config_c.error()));
  const int rc = method(session_, detail::c_str_or_null(*config_c));
  // A failed begin changes nothing: if a transaction was already running, it is still marked as
  // running. A commit or rollback clears the mark even when rc is an error, but not when the
  // configuration was refused above, since WiredTiger was never called.
  if (step == TransactionStep::Ends || (step == TransactionStep::Begins && rc == 0)) {
    // A begin also passes here, to start from a fresh record; the flag is set afterwards so that
    // its value stands.
    writes_->end_transaction();
    writes_->in_transaction = step == TransactionStep::Begins;
  }
  return check(rc);
}

WtResult<void> WtSession::begin_transaction(std::optional<std::string_view> config) {
  return call_with_config(session_->begin_transaction, config, TransactionStep::Begins);
}

WtResult<void> WtSession::commit_transaction(std::optional<std::string_view> config) {
  return call_with_config(session_->commit_transaction, config, TransactionStep::Ends);
}

WtResult<void> WtSession::commit_transaction_at(std::uint64_t commit_timestamp) {
  // The setting's text lives until this statement ends, so it outlasts the commit that reads it.
  return commit_transaction(detail::timestamp_setting("commit_timestamp", commit_timestamp));
}

WtResult<void> WtSession::rollback_transaction(std::optional<std::string_view> config) {
  return call_with_config(session_->rollback_transaction, config, TransactionStep::Ends);
}

WtResult<void> WtSession::checkpoint(std::optional<std::string_view> config) {
  return call_with_config(session_->checkpoint, config);
}

bool WtSession::transaction_failed_for_cache() {
  // WiredTiger's reason for the rollback of the oldest transaction by a
  // stuck eviction.
  constexpr std::string_view kEvictionReason = "oldest transaction rolled back for eviction";
  // Must be in place before the prepare, whose message would otherwise go to standard error and be
  // lost to the search below.
  MessageCapture capture;
  if (session_->prepare_transaction(session_, nullptr) == 0) return false;
  for (const std::string& message : capture.messages()) {
    if (message.find(kEvictionReason) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orvandel::wt

// WtSession: the owning handle on one WiredTiger session.
//
// Used by one thread at a time, never by two at once (a pool may hand it to
// another thread between calls). Release closes it (ignoring WiredTiger's
// result), which rolls back a transaction still open on it and closes its
// remaining cursors, so cursors must be released first.
// Move-only. Every call returns WiredTiger's code unchanged inside WtError; a
// text argument with a NUL byte inside is the argument error (code 22), found
// before WiredTiger is called, arguments checked in order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "wt/cursor.hpp"
#include "wt/error.hpp"

struct __wt_session;

namespace orvandel::wt {

class WtConnection;

class WtSession {
 public:
  WtSession(WtSession&& other) noexcept;
  WtSession& operator=(WtSession&& other) noexcept;
  WtSession(const WtSession&) = delete;
  WtSession& operator=(const WtSession&) = delete;
  ~WtSession();

  WtResult<void> create(std::string_view uri, std::string_view config);
  // Fails with EBUSY while any cursor on the object is open.
  WtResult<void> drop(std::string_view uri);
  // No configuration opens the cursor with WiredTiger's defaults (insert
  // overwrites); "overwrite=false" makes insert of an existing key fail with
  // kDuplicateKey.
  WtResult<WtCursor> open_cursor(std::string_view uri,
                                 std::optional<std::string_view> config = std::nullopt);

  // An absent configuration is passed as null, not as an empty string.
  WtResult<void> begin_transaction(std::optional<std::string_view> config = std::nullopt);
  WtResult<void> commit_transaction(std::optional<std::string_view> config = std::nullopt);
  // Commits with the commit timestamp given (non-zero); WiredTiger refuses
  // one older than the connection's stable or oldest timestamp.
  WtResult<void> commit_transaction_at(std::uint64_t commit_timestamp);
  WtResult<void> rollback_transaction(std::optional<std::string_view> config = std::nullopt);
  WtResult<void> checkpoint(std::optional<std::string_view> config = std::nullopt);

  // True when WiredTiger failed the running transaction to relieve a full
  // cache: with eviction stuck it fails the oldest transaction with
  // WT_ROLLBACK, the code of a write conflict too. Asked by attempting a
  // prepare, which WiredTiger refuses for a failed transaction and names the
  // reason (one that has not failed is refused too, for want of a prepare
  // timestamp). Either way the transaction must be rolled back afterwards.
  bool transaction_failed_for_cache();

  // Whether a transaction begun here is still running: set by a begin that
  // succeeded, cleared by any commit or rollback (WiredTiger resolves the
  // transaction whatever either returns).
  bool in_transaction() const noexcept { return writes_ && writes_->in_transaction; }
  // What the cursor writes of the running transaction handed WiredTiger:
  // their keys and values and kWriteOverheadBytes for each, a measure of
  // what its commit logs. Restarts at each begin.
  std::uint64_t bytes_in_transaction() const noexcept { return writes_ ? writes_->bytes : 0; }
  // Whether the running transaction has written kBulkTransactionBytes.
  bool in_bulk_transaction() const noexcept { return writes_ && writes_->counted_as_bulk; }
  // Counts a bulk write on the connection until the mark is released
  // (cursor.hpp); a moved-from session's counts nothing.
  BulkRun bulk_run() const noexcept {
    return BulkRun(writes_ ? writes_->bulk_transactions : nullptr);
  }
  // Forgets the session without closing it, for a connection that has
  // panicked, where a close may wait forever (connection.hpp).
  void abandon() noexcept { session_ = nullptr; }

 private:
  friend class WtConnection;
  using Method = int (*)(__wt_session*, const char*);

  // What a call does to the session's transaction when WiredTiger is reached.
  enum class TransactionStep { None, Begins, Ends };

  WtSession(__wt_session* session, bool writes_need_transaction,
            std::atomic<std::int64_t>* bulk_transactions)
      : session_(session) {
    writes_->need_transaction = writes_need_transaction;
    writes_->bulk_transactions = bulk_transactions;
  }
  WtResult<void> call_with_config(Method method, std::optional<std::string_view> config,
                                  TransactionStep step = TransactionStep::None);
  void close() noexcept;

  __wt_session* session_ = nullptr;
  // Shared with the session's cursors, which count their writes into it; on
  // the heap so that it stays where they point when the session moves (a
  // moved-from session has none).
  std::unique_ptr<detail::SessionWrites> writes_ = std::make_unique<detail::SessionWrites>();
};

}  // namespace orvandel::wt

// WtConnection: the owning handle on one WiredTiger connection.
//
// Open from `open` until released. A home directory is open at most once in
// the process: WiredTiger's own guard compares the home's text only, so
// `open` also compares the directory's device and inode with those of every
// open connection and refuses a second spelling of an open home with
// WiredTiger's answer to the same spelling (EBUSY).
//
// A connection belongs to the process that opened it. A child forked while it
// is open cannot use the copy fork made of it, nor open its home again:
// WiredTiger still lists the home as open in the child and refuses it
// (EBUSY), and so does `open`; inherited_owner tells that case apart.
//
// WiredTiger's failure messages go to standard error as by default, and
// through the connection's PanicLatch, which trips when WiredTiger panics.
//
// Release closes the connection (ignoring WiredTiger's result), which also
// closes its remaining sessions, so every session and cursor must be released
// first. A connection whose latch has tripped is not closed but left open
// for the rest of the process, on purpose: WiredTiger's close waits for
// every running transaction to end and checkpoints through the log, and
// after a panic neither can finish (a transaction that was open at the panic
// never ends; the log's threads have stopped), so the close would never
// return. Nothing can be written after a panic anyway: the files stay as the
// panic left them, for recovery at the next open.
//
// Move-only. A connection may be used from several threads at once
// (open_session is safe to call concurrently); the storage shares it through
// std::shared_ptr.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "wt/error.hpp"
#include "wt/panic_latch.hpp"
#include "wt/session.hpp"

struct __wt_connection;

namespace orvandel::wt {

class WtConnection {
 public:
  // wiredtiger_open with the home, the connection's event handler and the
  // configuration. A text with a NUL byte inside is the argument error (the
  // home is checked first) and nothing is opened.
  static WtResult<WtConnection> open(std::string_view home, std::string_view config);

  // The process that opened `home` when this process holds it only through a
  // connection copied by fork (from that process or an ancestor); none when
  // the home is not open, or open by this process.
  static std::optional<pid_t> inherited_owner(std::string_view home);

  WtConnection(WtConnection&& other) noexcept;
  WtConnection& operator=(WtConnection&& other) noexcept;
  WtConnection(const WtConnection&) = delete;
  WtConnection& operator=(const WtConnection&) = delete;
  ~WtConnection();

  // A new session with snapshot isolation, so that two transactions writing
  // the same key conflict (WT_ROLLBACK) instead of both committing.
  WtResult<WtSession> open_session() const;
  // From now on the cursors of the sessions opened here refuse writes
  // outside a transaction (cursor.hpp): the storage's, whose every commit
  // passes its disk guard.
  void refuse_writes_outside_transactions() noexcept { writes_need_transaction_ = true; }

  // Whether a transaction of a session opened here has written
  // kBulkTransactionBytes and is still running (one relaxed load). Its
  // changes stay in the cache, where they cannot be evicted, until it ends.
  bool bulk_transactions_running() const noexcept;

  // Whether WiredTiger has panicked on this connection (one atomic load).
  bool panicked() const noexcept;
  // The panic's error (see PanicLatch) once panicked; nullopt before.
  std::optional<WtError> panic_error() const;

  // What WiredTiger holds on to while the connection is open: the event
  // handler and what it feeds (defined in connection.cpp).
  struct Events;

  // Timestamps (non-zero 64-bit numbers, passed to WiredTiger in hex).
  // Checkpoints hold no commit stamped above the stable timestamp in tables
  // that are not logged; history below the oldest one may be discarded. A
  // value older than the current one is ignored by WiredTiger.
  WtResult<void> set_stable_timestamp(std::uint64_t timestamp) const;
  WtResult<void> set_oldest_timestamp(std::uint64_t timestamp) const;
  // The stable timestamp of the checkpoint this connection recovered from;
  // none when that checkpoint (or every one before it) had none.
  WtResult<std::optional<std::uint64_t>> recovery_timestamp() const;

 private:
  WtConnection(__wt_connection* conn, Events* events) : conn_(conn), events_(events) {}
  void close() noexcept;

  __wt_connection* conn_ = nullptr;
  Events* events_ = nullptr;  // owned; outlives conn_ (leaked with it after a panic)
  bool writes_need_transaction_ = false;
};

}  // namespace orvandel::wt

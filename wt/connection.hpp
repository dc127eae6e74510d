// WtConnection: the owning handle on one WiredTiger connection.
//
// Open from `open` until released; release closes the connection (ignoring
// WiredTiger's result), which also closes its remaining sessions, so every
// session and cursor must be released first. Move-only. A connection may be
// used from several threads at once (open_session is safe to call
// concurrently); the storage shares it through std::shared_ptr.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wt/error.hpp"
#include "wt/session.hpp"

struct __wt_connection;

namespace orvandel::wt {

class WtConnection {
 public:
  // wiredtiger_open with the home, no event handler (WiredTiger's messages go
  // to standard error) and the configuration. A text with a NUL byte inside
  // is the argument error (the home is checked first) and nothing is opened.
  static WtResult<WtConnection> open(std::string_view home, std::string_view config);

  WtConnection(WtConnection&& other) noexcept;
  WtConnection& operator=(WtConnection&& other) noexcept;
  WtConnection(const WtConnection&) = delete;
  WtConnection& operator=(const WtConnection&) = delete;
  ~WtConnection();

  // A new session with snapshot isolation, so that two transactions writing
  // the same key conflict (WT_ROLLBACK) instead of both committing.
  WtResult<WtSession> open_session() const;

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
  explicit WtConnection(__wt_connection* conn) : conn_(conn) {}
  void close() noexcept;

  __wt_connection* conn_ = nullptr;
};

}  // namespace orvandel::wt

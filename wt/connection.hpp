// WtConnection: the owning handle on one WiredTiger connection.
//
// Open from `open` until released; release closes the connection (ignoring
// WiredTiger's result), which also closes its remaining sessions, so every
// session and cursor must be released first. Move-only. A connection may be
// used from several threads at once (open_session is safe to call
// concurrently); the storage shares it through std::shared_ptr.
#pragma once

#include <string_view>

#include "wt/error.hpp"
#include "wt/session.hpp"

struct __wt_connection;

namespace orvandel::wt {

class WtConnection {
 public:
  // wiredtiger_open with the home, the binding's event handler (WiredTiger's
  // messages go to standard error unless captured, messages.hpp) and the
  // configuration. A text with a NUL byte inside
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

 private:
  explicit WtConnection(__wt_connection* conn) : conn_(conn) {}
  void close() noexcept;

  __wt_connection* conn_ = nullptr;
};

}  // namespace orvandel::wt

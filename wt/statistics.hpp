// CacheStatistics: WiredTiger's own figures of its cache, read through a
// statistics cursor.
//
// WiredTiger keeps statistics only when its connection is configured with
// "statistics=(fast)" (or "(all)"); on any other connection the cursor is
// refused with EINVAL. The refusal is quiet here: WiredTiger's message for
// it is not printed (messages.hpp).
//
// Used by one thread, inside the session it was opened on, and released
// before that session. Move-only.
#pragma once

#include <cstdint>
#include <utility>

#include "wt/cursor.hpp"
#include "wt/error.hpp"

namespace orvandel::wt {

class WtSession;

struct CacheFigures {
  std::int64_t max_bytes = 0;     // the configured cache size
  std::int64_t in_use_bytes = 0;  // every byte the cache holds
  std::int64_t dirty_bytes = 0;   // the bytes not yet written out
};

class CacheStatistics {
 public:
  // A cursor on `session`'s connection statistics; EINVAL, printing
  // nothing, on a connection that keeps none.
  static WtResult<CacheStatistics> open(WtSession& session);

  // The figures now: each read refreshes them.
  WtResult<CacheFigures> read();

 private:
  explicit CacheStatistics(WtCursor cursor) : cursor_(std::move(cursor)) {}

  WtCursor cursor_;
};

}  // namespace orvandel::wt

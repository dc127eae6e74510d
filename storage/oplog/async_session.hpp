// The "async_session" row of table:orvandel_oplog_meta ({first_seq}) stands
// while a handle with an asynchronous oplog is open: open writes it with the
// first number the session will hand out, a prune moves it above the entries
// it removes (and never removes past the visible sequence), a close removes
// it, or marks it {first_seq, closed: true} when drainers gave entries up.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/common/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

inline constexpr std::string_view kOplogMetaAsyncKey = "async_session";

struct AsyncSessionRow {
  std::int64_t first_seq = 0;
  bool closed = false;  // by a close that gave entries up
  bool operator==(const AsyncSessionRow&) const = default;
};

// None without a readable row.
std::optional<AsyncSessionRow> load_async_session_row(wt::WtSession& session);
Result<void> write_async_session_row(wt::WtSession& session, const AsyncSessionRow& row);
// A missing row is not an error.
Result<void> remove_async_session_row(wt::WtSession& session);
// The close's step, once the drainers have ended: the row goes, or is
// marked closed when entries were given up.
Result<void> end_async_session(wt::WtSession& session, bool gave_up);

}  // namespace orvandel::storage

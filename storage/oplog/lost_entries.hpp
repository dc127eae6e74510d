// Sequence numbers that an asynchronous oplog session handed out but will
// never write.
//
// The drainers write entries after their writes have committed and out of
// sequence order, so a crash can leave numbers without an entry: holes below
// the highest stored number, and numbers above it that nothing stored shows.
// Open marks them so that a reader learns of them instead of passing over
// them in silence.
//
// The "async_session" row of table:orvandel_oplog_meta ({first_seq}) stands
// while a handle with an asynchronous oplog is open: open writes it with the
// first number the session will hand out, a prune moves it above the entries
// it removes (and never removes past the visible sequence), a close removes
// it, or marks it {first_seq, closed: true} when drainers gave entries up.
// Finding it at open means the session it names lost numbers:
//  - every number from first_seq up to the highest stored one (after a
//    close, the last one handed out) that holds no entry gets a lost-entry
//    marker, {op: "n", ns: "", o: {msg: "lost oplog entry"}, ts, wall}, with
//    the `ts` and `wall` of the next stored entry (new ones above them all);
//  - with non-logged data tables the tables hold no write numbered at or
//    after the first such hole past the stable point (replay stops there), so
//    every entry from it on is replaced by a lost-entry marker keeping its
//    `ts` and `wall`, and its pre-image is removed: the oplog then describes
//    exactly the writes the tables hold;
//  - with logged data tables the writes whose entries were lost may be in the
//    tables, and after a crash numbers above the highest stored one may have
//    been handed out: one marker {op: "n", ns: "", o: {msg: "oplog entries may have been
//    lost"}, ts, wall} with a new cluster time follows the stored entries.
// A diagnostic line tells what was marked. The markers, the removals and the
// row's replacement (for the new session when it is asynchronous too)
// commit in one transaction; a crash before it leaves the row for the next
// open, which finds the same holes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

inline constexpr std::string_view kOplogMetaAsyncKey = "async_session";
inline constexpr std::string_view kLostEntryMessage = "lost oplog entry";
inline constexpr std::string_view kMaybeLostMessage = "oplog entries may have been lost";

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

// The open's step, before replay, with the handle's oplog counters loaded:
// marks what an unclosed asynchronous session lost (see above), raising
// next_seq, the watermark and entry_count past the markers, and leaves the
// row for this session when its oplog is asynchronous.
Result<void> settle_lost_oplog_entries(Storage& storage);

}  // namespace orvandel::storage

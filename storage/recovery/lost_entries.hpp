// Sequence numbers that an asynchronous oplog session handed out but will
// never write.
//
// The drainers write entries after their writes have committed and out of
// sequence order, so a crash can leave numbers without an entry: holes below
// the highest stored number, and numbers above it that nothing stored shows.
// Open marks them so that a reader learns of them instead of passing over
// them in silence.
//
// The "async_session" row (oplog/async_session.hpp) stands while a handle
// with an asynchronous oplog is open.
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
// A diagnostic line tells what was marked.
//
// The writes go in bounded transactions (a backlog can hold more markers
// than one transaction may keep in the cache), highest number first; the
// last transaction writes the lowest-numbered marker, the closing marker and
// the row's replacement (the closing marker is the one that follows the
// stored entries with a new cluster time). A crash between them leaves the row, and the next
// open plans again over what the earlier transactions wrote, finding the
// same plan for what is left:
//  - the lowest hole is still a hole, so the first hole past the stable
//    point, where replacing starts, is the same number;
//  - a marker written over a hole now counts as a stored entry: with
//    non-logged data tables it lies past that first hole and is replaced by
//    itself (a marker keeps its own `ts` and `wall`); a hole below it takes
//    its stamps, which are those of the entry the hole's marker took them
//    from (holes above every stored entry all carry one stamp);
//  - a replaced entry is a marker with its entry's stamps: replaced again,
//    by the same bytes; its pre-image is gone already;
//  - the counters the numbers are read against (first_seq, the stable
//    point, the highest number handed out) are unchanged, as nothing past
//    them has been written: the closing marker, numbered above them all,
//    goes in the last transaction, so that it is written once.
// A refused open leaves the row as well (its close ends no session).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "storage/common/errors.hpp"

namespace orvandel::storage {

class Storage;

inline constexpr std::string_view kLostEntryMessage = "lost oplog entry";
inline constexpr std::string_view kMaybeLostMessage = "oplog entries may have been lost";

// How the settling is cut into transactions: each writes at most `rows`
// markers, and ends once the entries it replaces reach `entry_bytes` (the
// last one adds the closing marker and the row). `before_batch`, when set,
// is asked before each transaction with the count committed so far; false
// stops the settling there, failing it (tests stand for a crash so).
struct LostEntryBatching {
  std::size_t rows = 1000;
  std::uint64_t entry_bytes = std::uint64_t{16} << 20;
  std::function<bool(std::size_t)> before_batch;
};

// The open's step, before replay, with the handle's oplog counters loaded:
// marks what an unclosed asynchronous session lost (see above), raising
// next_seq, the watermark and entry_count past the markers, and leaves the
// row for this session when its oplog is asynchronous.
Result<void> settle_lost_oplog_entries(Storage& storage, const LostEntryBatching& batching = {});

}  // namespace orvandel::storage

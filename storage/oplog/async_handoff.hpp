// The writer's side of the asynchronous oplog: entries wait in their write
// attempt's pending list (attempt.hpp) while the write's transaction runs
// and are handed to a drainer after the commit.
//
// The hand-off numbers the entries (one contiguous range, reserved without
// tracking: the drainers' watermark keeps readers behind it), gives them
// their cluster times and one shared `wall` (which the drainer stamps into
// the encoded entries as it writes them), counts them as stored, and passes
// them as one item to the calling thread's drainer, after waiting for room
// under the queue's byte cap (admitted at once when nothing is queued). A
// list holding a document that must be finished where it is
// (pending_entries.hpp) is stamped here instead, every entry of it; an
// entry that cannot be encoded is written as the empty document, with a
// diagnostic. Nothing is returned as an error: a
// drainer that has ended loses the item, with a diagnostic, and its range
// is given up so that readers do not wait for it. After a WiredTiger panic
// the entries are dropped, with a diagnostic, before any number is taken or
// any room is waited for.
//
// Threads: any writer thread; the pending list is its attempt's. The hand-off
// takes the OplogState mutex, then the queue's mutex (possibly waiting),
// then the channel's mutex, one at a time. The write frame calls it while
// it holds the collection's lock, so the writes of one collection are
// numbered in commit order.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/common/may_block.hpp"
#include "storage/oplog/entry_input.hpp"
#include "storage/oplog/pending_entries.hpp"

namespace orvandel::storage {

class Storage;

// Appends entry i with pre-image i to `pending`.
void stash_pending_oplog_entries(PendingOplogEntries& pending,
                                 std::vector<OplogEntryInput> entries,
                                 const OplogPreImages& pre_images);

// With drainers: hands the whole list off (emptying it) and returns the
// number of its last entry. Without drainers, or for an empty list, the list
// is emptied and the result is 0. The hook is called before a wait for room
// in the queue.
std::int64_t send_pending_oplog_entries(Storage& storage, PendingOplogEntries& pending,
                                        MayBlockHook& may_block);

}  // namespace orvandel::storage

// The synchronous oplog append and the no-op heartbeat.
//
// An append takes a list of entries and a parallel list of optional
// pre-images, reserves one contiguous range of sequence numbers with their
// cluster times, stamps each entry with `ts` and one shared `wall`, and
// writes the entry rows into the shard table of the range's first number
// and each pre-image into table:orvandel_preimages under its entry's
// number, all on the caller's session (inside its transaction when it has
// one, row by row otherwise).
//
// Release of the range: inside a write attempt (the thread's
// defer_seq_release set) the range is parked on the thread and the write
// frame releases it when the attempt ends, counting its entries as stored
// only when the attempt committed; otherwise the append releases it itself
// as its last step, on success and on failure, and counts its entries at
// once when they were written.
//
// Pruning: every kPruneEveryEntries appended entries an append prunes the
// oplog on a session of its own. An append inside a write attempt never
// prunes while the attempt's transaction is open: it marks the prune due on
// the thread and the write frame runs it after the attempt has ended
// (run_due_oplog_prune).
//
// With oplog writing off, or an empty list, nothing is reserved, written or
// counted and the result is 0.
//
// Asynchronous oplog (the handle has drainers): the entries join the
// thread's pending list instead; inside a write attempt (defer_async_send)
// the result is 0 and the write frame hands them off after its commit,
// otherwise they are handed off at once and the result is the hand-off's
// (async_handoff.hpp).
//
// The handle operations described here are declared in api.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/may_block.hpp"
#include "storage/oplog/entry_input.hpp"
#include "wt/cursor.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// After this many appended entries an append starts a prune.
inline constexpr std::int64_t kPruneEveryEntries = 1000;

// The number of the last entry written; 0 when nothing was appended. The
// two lists must have the same length (Internal otherwise, before anything
// is reserved). Failures: WriteConflict, Wt, or Bson for an entry that
// cannot be encoded; the rows written before a failure stay in the session.
Result<std::int64_t> append_oplog_entry(Storage& storage, wt::WtSession& session,
                                        std::vector<OplogEntryInput> entries,
                                        const OplogPreImages& pre_images);
// The same for entry documents.
Result<std::int64_t> append_oplog_doc(Storage& storage, wt::WtSession& session,
                                      std::vector<core::Document> entries,
                                      const OplogPreImages& pre_images);

// An entry given by its parts, without a pre-image; `o` and `o2` are
// documents the encoder wrote (or checked), so they are embedded without
// being read again (encode_oplog_entry). With the asynchronous oplog the
// entry is encoded straight into the thread's pending list; otherwise it is
// appended as append_oplog_entry does. Bson when the entry cannot be built.
struct OplogEntryParts {
  std::string_view op;
  std::string_view ns;
  std::optional<std::string_view> ui;
  std::string_view o;
  std::string_view o2;
};
Result<std::int64_t> append_oplog_entry_parts(Storage& storage, wt::WtSession& session,
                                              const OplogEntryParts& parts);

// The prune an append inside a write attempt left due on this thread, if
// any; the caller holds no transaction open. Its answer is of no use to the
// write. The hook is called before the prune.
void run_due_oplog_prune(Storage& storage, MayBlockHook& may_block);

// One row under `seq` (reset, set, insert; an existing key is overwritten):
// the entry rows and pre-image rows of the append and of the drainers.
Result<void> insert_oplog_row(wt::WtCursor& cursor, std::int64_t seq, std::string_view value);

}  // namespace orvandel::storage

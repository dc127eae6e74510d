// The oplog append and the no-op heartbeat.
//
// An append takes a list of entries and a parallel list of optional
// pre-images, reserves one contiguous range of sequence numbers with their
// cluster times, stamps each entry with `ts` and one shared `wall`, and
// writes the entry rows into the shard table of the range's first number
// and each pre-image into table:orvandel_preimages under its entry's
// number, all on the caller's session (inside its transaction when it has
// one, row by row otherwise).
//
// Every append belongs to a write attempt (attempt.hpp), which it is given:
// with the synchronous oplog the attempt keeps the reserved range until it
// settles, with the asynchronous oplog the entries join the attempt's
// pending list instead of being written; while the attempt's oplog switch
// is off, or for an empty list, nothing is reserved, written or collected.
// An append that brings the appended count to kPruneEveryEntries marks a
// prune due on the attempt.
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
#include "storage/oplog/attempt.hpp"
#include "storage/oplog/entry_input.hpp"
#include "wt/cursor.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// After this many appended entries an append starts a prune.
inline constexpr std::int64_t kPruneEveryEntries = 1000;

// The two lists must have the same length (Internal otherwise, before
// anything is reserved). Failures: WriteConflict, Wt, or Bson for an entry
// that cannot be encoded; the rows written before a failure stay in the
// session, and a failed append's range counts no entry.
Result<void> append_oplog_entry(OplogAttempt& attempt, wt::WtSession& session,
                                std::vector<OplogEntryInput> entries,
                                const OplogPreImages& pre_images);
// The same for entry documents.
Result<void> append_oplog_doc(OplogAttempt& attempt, wt::WtSession& session,
                              std::vector<core::Document> entries,
                              const OplogPreImages& pre_images);

// An append outside any write frame, on a session without a transaction
// (each row commits as it is written): a one-off attempt of its own,
// settled at once (committed when the append succeeded), then its due
// prune run. The number of the last entry; 0 when nothing was appended.
Result<std::int64_t> append_oplog_one_off(Storage& storage, wt::WtSession& session,
                                          std::vector<core::Document> entries,
                                          const OplogPreImages& pre_images);

// An entry given by its parts, without a pre-image; `o` and `o2` are
// documents the encoder wrote (or checked), so they are embedded without
// being read again (encode_oplog_entry). With the asynchronous oplog the
// entry is encoded straight into the attempt's pending list; otherwise it is
// appended as append_oplog_entry does. Bson when the entry cannot be built.
struct OplogEntryParts {
  std::string_view op;
  std::string_view ns;
  std::optional<std::string_view> ui;
  std::string_view o;
  std::string_view o2;
};
Result<void> append_oplog_entry_parts(OplogAttempt& attempt, wt::WtSession& session,
                                      const OplogEntryParts& parts);

// One row under `seq` (reset, set, insert; an existing key is overwritten):
// the entry rows and pre-image rows of the append and of the drainers.
Result<void> insert_oplog_row(wt::WtCursor& cursor, std::int64_t seq, std::string_view value);

}  // namespace orvandel::storage

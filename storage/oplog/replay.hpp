// Recovery by oplog replay: with non-logged data tables a crash loses the
// data changes made after the last WiredTiger checkpoint, while the (logged)
// oplog still holds each of them. Open therefore replays every visible entry
// numbered above the stable sequence through the ordinary storage
// operations, then takes a stable checkpoint so that a clean open does not
// replay them again.
//
// Replaying an entry whose effect is already in the tables leaves them as
// they are (an insert of a stored `_id`, a delete of a missing document, an
// update to the state the document already has, a create of an existing
// collection or index), so an entry may be replayed any number of times:
// the checkpoint behind the stable row may hold writes numbered above it.
//
// The handle's write_oplog flag is off for the whole replay (the replayed
// operations append nothing) and gets its saved value back on every exit.
// The operations take their usual locks and transactions; replay adds none.
// Runs during open only, before the handle reaches its caller and before the
// stable-checkpoint thread starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/bson/value.hpp"
#include "storage/errors.hpp"

namespace orvandel::storage {

class Storage;

// Entries read per batch; a full batch is always followed by another read.
inline constexpr std::uint64_t kReplayBatchSize = 2000;

// Replays the visible entries after stable_seq_cell, in sequence order, then
// runs stable_checkpoint. An undecodable entry, a DuplicateId, and a failed
// command entry are counted as skipped (the last two with a diagnostic
// line); a failure of an insert, update or delete entry, of the oplog read
// or of the final checkpoint is returned and must fail the open. A summary
// line is written when anything was tried.
Result<void> recover_from_oplog(Storage& storage);

// Applies one decoded entry: true when applied, false when the entry is
// not one that replay applies (a no-op, an unknown or missing `op`, an
// update or delete without a usable `_id`, an update in diff form whose
// document is gone).
Result<bool> replay_oplog_entry(Storage& storage, const core::Document& entry);

// (database, collection) of a namespace: the text before the first "." and
// the rest; without a "." all of it is the database and the collection is
// empty.
std::pair<std::string, std::string> split_namespace(std::string_view ns);

// A copy of the document's `_id`, or none.
std::optional<core::Value> clone_id_value(const core::Document& doc);

// Copies without some keys, the other fields in their order: a create
// command without `create` and `idIndex`; an index spec without `key`,
// `name` and `v`; a collMod command without `collMod` and `index`.
core::Document strip_command_keys(const core::Document& command);
core::Document strip_index_spec_keys(const core::Document& spec);
core::Document strip_collmod_keys(const core::Document& command);

// The "c" entry's part of replay_oplog_entry, for the database of its `ns`.
Result<bool> replay_command_entry(Storage& storage, std::string_view db,
                                  const core::Document& entry);

}  // namespace orvandel::storage

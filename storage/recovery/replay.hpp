// Recovery by oplog replay: with non-logged data tables a crash loses the
// data changes made after the last stable checkpoint, while the (logged)
// oplog still holds each of them. Open therefore replays every visible entry
// numbered above the stable point through the ordinary storage operations,
// then takes a stable checkpoint so that a clean open does not replay them
// again.
//
// The stable point is the higher of the "stable" row and the stable
// timestamp of the checkpoint WiredTiger recovered from (the two differ
// when the process died between a checkpoint and its row); the tables then
// hold the effects of exactly the entries up to it (checkpoints.hpp).
// A home without the row was written with logged data tables, which hold
// every entry: all are passed over. Homes whose checkpoint was taken before
// stable points were kept can be further on than their row says:
// replay_plan.hpp finds how far, and the entries up to there are passed
// over. After an asynchronous session that did not close, open has already
// replaced every entry from the first lost number past the stable point on
// with a no-op (lost_entries.hpp), so replay applies nothing past a hole.
//
// An entry is applied only to the collection it was written for: one that
// carries a collection uuid (`ui`) is passed over when the namespace holds
// another collection, or when it holds none and the entry would create the
// collection only for the range to drop it again; a collection without a
// uuid takes the entry's, and a collection that replay creates (a create or
// insert entry, a rename's target) takes the uuid the later entries know it
// by. Entries without a `ui` apply by name. A dropDatabase entry changes
// nothing by itself: the drop entries logged before it do.
//
// Replaying an entry whose effect is already in the tables leaves them as
// they are (an insert of a stored `_id`, a delete of a missing document, an
// update to the state the document already has, a create of an existing
// collection or index).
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
#include "storage/common/errors.hpp"

namespace orvandel::storage {

class Storage;
struct ReplayPlan;

// Entries read per batch; a full batch is always followed by another read.
inline constexpr std::uint64_t kReplayBatchSize = 2000;

// Replays the visible entries after the stable point, in sequence order,
// then runs stable_checkpoint. An undecodable entry, a DuplicateId, and a failed
// command entry are counted as skipped (the last two with a diagnostic
// line); a failure of an insert, update or delete entry, of the oplog read
// or of the final checkpoint is returned and must fail the open. A summary
// line is written when anything was tried.
Result<void> recover_from_oplog(Storage& storage);

// The stable point: the "stable" row's, or the one WiredTiger's checkpoint
// recorded when that is later.
std::int64_t recovered_stable_point(Storage& storage);

// Applies one decoded entry: true when applied, false when the entry is
// not one that replay applies (a no-op, an unknown or missing `op`, an
// update or delete without a usable `_id`, an update in diff form whose
// document is gone, an entry for another collection than the one its
// namespace holds).
Result<bool> replay_oplog_entry(Storage& storage, const core::Document& entry);
// The same within a planned range, for the entry numbered `seq`.
Result<bool> replay_planned_entry(Storage& storage, const ReplayPlan& plan, std::int64_t seq,
                                  const core::Document& entry);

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

// The command a "c" entry's `o` holds: the first key, in the order create,
// drop, dropDatabase, createIndexes, dropIndexes, collMod, renameCollection,
// that is present (dropDatabase) or holds a string (the others), with that
// string (empty for dropDatabase).
struct CommandKey {
  std::string_view key;
  std::string name;
};
std::optional<CommandKey> find_command(const core::Document& o);

// The "c" entry's part of replay_oplog_entry, for the database of its `ns`.
Result<bool> replay_command_entry(Storage& storage, std::string_view db,
                                  const core::Document& entry);

}  // namespace orvandel::storage

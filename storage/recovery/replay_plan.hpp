// What recovery learns about the range it replays before it applies any
// entry, and the collection each entry is about.
//
// Entries name collections by namespace and carry the collection's uuid
// (`ui`); a name may be held by several collections over the range (a drop
// and a new creation, a rename away and a rename in), each with a uuid of
// its own. Replay applies an entry only to the collection it was written
// for, and the plan tells it what the range does to each collection:
//  - which collections the range drops (an entry for one that is missing is
//    passed over rather than creating it again only to drop it later);
//  - the uuid a rename's target has after the rename: the `ui` of the first
//    later entry about the target's namespace (every entry about a
//    collection carries its uuid, its drop or rename-away included), so
//    that the entries after the rename find the target replay made;
//  - up to which entry the tables provably hold the range already
//    (present_through). Replay may start from an older point than the one
//    the tables are at: a home whose last checkpoint was taken before stable
//    points were kept, or one that an open failing part-way through its
//    replay checkpointed as it closed. Two facts of the catalog prove that
//    the tables are at or past an entry: a collection created by a create
//    entry of the range exists with its uuid; a rename's target namespace
//    holds a collection that no entry up to the rename knew (so the rename
//    made it, or something after it did).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"

namespace orvandel::storage {

class Storage;

// What an entry does, as far as collections go.
enum class EntryAction {
  Insert,
  Update,
  Delete,
  Create,
  Drop,
  DropDatabase,
  CreateIndexes,
  DropIndexes,
  CollMod,
  Rename,
  Other,  // a no-op, an unknown operation or command, a malformed entry
};

struct EntrySubject {
  EntryAction action = EntryAction::Other;
  // The collection the entry is about (a rename's source); empty `coll`
  // when the entry names none.
  std::string db;
  std::string coll;
  std::optional<core::Bytes> uuid;  // `ui` when binary of 16 bytes
  // A rename's target, and the uuid of the target it dropped.
  std::string target_db;
  std::string target_coll;
  std::optional<core::Bytes> dropped_target;
};

// The subject of a decoded entry.
EntrySubject entry_subject(const core::Document& entry);

// True for the actions whose operation creates a missing collection.
bool creates_missing_collection(EntryAction action);

struct ReplayPlan {
  std::int64_t present_through = 0;
  std::map<core::Bytes, std::int64_t> drops;            // uuid -> its drop entry
  std::map<std::int64_t, core::Bytes> rename_targets;  // rename entry -> target's uuid
};

// Calls `visit(seq, bytes)` for every visible entry numbered >= start, in
// order, reading kReplayBatchSize at a time; stops at the first error of
// the read or of `visit`.
using EntryVisitor = std::function<Result<void>(std::int64_t, std::string_view)>;
Result<void> for_each_entry_from(Storage& storage, std::int64_t start, const EntryVisitor& visit);

// Reads the range from `start` and the catalog as it is now. Entries that do
// not decode are passed over here (replay reports them).
Result<ReplayPlan> plan_replay(Storage& storage, std::int64_t start);

}  // namespace orvandel::storage

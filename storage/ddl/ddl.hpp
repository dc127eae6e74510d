// Dropping and renaming collections, and dropping databases.
//
// Each operation holds the DDL mutex for its whole run, first finishes any
// drop or rename left pending (pending.hpp), then takes the write locks of
// the collections it touches (ascending (database, collection) byte order).
// It commits in one WiredTiger transaction (run_write_frame_held): the
// catalog rows go, a pending row records the rows left to remove or move,
// and, while the oplog is written, its "c" command entries are appended
// (consecutive sequence numbers). From that commit on the operation has
// happened: a crash after it leaves the rest to the next open, and a crash
// before it leaves nothing. Then the rows go, or move to the rename's
// target, in batches (namespace_rows.hpp), and the pending row goes with
// the rename's new catalog row. With the oplog off no entry is written and
// no uuid is made. Oplog replay calls these same operations.
//
// A reader that takes no lock sees a dropped collection go at the commit; a
// renamed one leaves its source name at the commit and appears under its
// target once its rows are over (reads of a name without a catalog row
// return nothing in between).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/errors.hpp"

namespace orvandel::storage {

class Storage;

// True when the collection had a catalog row. Rows stored under the name
// without a catalog row are removed as well (false, no entry).
Result<bool> drop_collection(Storage& storage, std::string_view db, std::string_view coll);

// Drops every collection the catalog lists for `db` (in name order), then
// logs one drop entry per collection and a final {dropDatabase: 1}. A
// collection created after the list was read is left alone.
Result<void> drop_database(Storage& storage, std::string_view db);

// (true, none) on success and when source and target are the same existing
// namespace; (false, message) when the source does not exist or the target
// exists and drop_target is false. Every row moves byte for byte under the
// target's name (documents keep their RecordIds, so their natural order;
// index catalog rows and index entries move as they are). The target keeps
// every option of the source but its uuid; it gets one of its own when one
// is next asked for.
using RenameOutcome = std::pair<bool, std::optional<std::string>>;
Result<RenameOutcome> rename_collection(Storage& storage, std::string_view src_db,
                                        std::string_view src_coll, std::string_view dst_db,
                                        std::string_view dst_coll, bool drop_target);

}  // namespace orvandel::storage

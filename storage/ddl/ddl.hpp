// Dropping and renaming collections, and dropping databases.
//
// Each operation holds the DDL mutex for its whole run, then the write locks
// of the collections it touches (ascending (database, collection) byte
// order), and works without a WiredTiger transaction: every row removal and
// insert commits by itself, so a reader that takes no lock can see the work
// part-way. While the oplog is written each appends its "c" command entries
// in one append call (consecutive sequence numbers); with it off no entry is
// written and no uuid is made. Oplog replay calls these same operations.
//
// Order of the steps, chosen so that a failure part-way never leaves a
// half-emptied collection that still exists:
//   drop:    the catalog row goes first, then the entries are appended, then
//            the rows are purged. A failed purge leaves rows under a name the
//            catalog no longer has; dropping that name again clears them.
//   rename:  the target is written completely (documents, record ids,
//            index rows, index entries) before its catalog row appears; only
//            then does the source's catalog row go, the entries are appended
//            and the source's rows are purged. A failure while the target is
//            written clears what was written of it and leaves the source as
//            it was.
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
// exists and drop_target is false. Documents keep their bytes, id_keys and
// natural order under new RecordIds; index catalog rows are copied byte for
// byte and their entries built again; the target gets an empty options
// document (no uuid, no capped or other options).
using RenameOutcome = std::pair<bool, std::optional<std::string>>;
Result<RenameOutcome> rename_collection(Storage& storage, std::string_view src_db,
                                        std::string_view src_coll, std::string_view dst_db,
                                        std::string_view dst_coll, bool drop_target);

}  // namespace orvandel::storage

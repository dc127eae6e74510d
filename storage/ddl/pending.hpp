// Drops and renames past their commit: what remains to be done, kept in
// table:orvandel_pending_ddl until it is done, and the routines that do it.
//
// A drop or rename commits first, in one transaction: the catalog rows
// change, the oplog entries are appended and a pending row records the work
// left, so that a crash afterwards leaves the operation done as far as any
// reader can tell. The rows then go (a drop) or move (a rename) in batches
// (namespace_rows.hpp), and the pending row goes last; work found pending
// when the storage opens, or when a later drop, rename or explicit creation
// starts, is finished first. Until then the rows belong to no catalog row:
// reads of a collection without one return nothing, and the namespaces
// cannot be created (has_pending_ddl, which ensure_collection consults).
//
// The rows themselves are common/pending_rows.hpp's.
//
// The finishing routines need the DDL mutex held by the caller (checked in
// debug builds, locks.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/common/catalog.hpp"
#include "storage/common/disk_space.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/pending_rows.hpp"
#include "storage/write/frame.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// Does the work of one pending row, then removes the row; the caller holds
// the locks of the namespaces it names. The session has no transaction open;
// the catalog scope, opened before the session's first transaction, notes
// the catalog rows the work removes, moves and writes. Its commits are of
// `write_class`: Call after a drop or rename commits, Open at the open.
Result<void> complete_pending_ddl(Storage& storage, wt::WtSession& session,
                                  CatalogChangeScope& catalog_scope, const PendingDdl& work,
                                  WriteClass write_class);

// The shape of every drop and rename: `commit(attempt)` runs as one
// transaction (run_write_frame_held), then `complete()` removes or moves the
// rows. Storage::unfinished_ddl is raised from before the commit until the
// rows are done; a failure after the commit leaves it raised (and the
// pending row in place) for finish_pending_ddl. A full disk after the commit
// (the guard refusing a batch) is settled by finish_committed. Steps for
// ddl_step: "uncommitted" once the body has run, "committed" after the
// commit.
Result<void> commit_then_complete(Storage& storage, std::string_view operation,
                                  const WriteBody& commit,
                                  const std::function<Result<void>()>& complete);

// What a committed DDL answers once its remaining work returned `done`. A
// batch refused by the disk guard stops the handle for good (disk_space.hpp):
// going on would show the rows it left (a dropped collection's documents
// under a name created anew). The DiskFull error then says that
// `operation` is committed and that the rest of its work is done when the
// home is next opened.
Result<void> finish_committed(Storage& storage, std::string_view operation, Result<void> done);

// Completes every pending row, in key order, each under the locks of its
// namespaces (taken here), then clears Storage::unfinished_ddl. The caller
// holds the DDL mutex and no collection lock, and has not raised the count.
// Its session and catalog scope are its own; its commits of `write_class`
// (Open at the open, Call when a call finishes what an earlier one left).
Result<void> finish_pending_ddl(Storage& storage, WriteClass write_class);

// At the open of a home without the pending-work table: removes the rows of
// every namespace that has rows but no catalog row, which a crash under an
// older build (whose drops and renames were not atomic) may have left, with
// one diagnostic line per namespace. The caller holds the DDL mutex, and
// nothing else runs yet. Its session and catalog scope are its own.
Result<void> remove_orphan_rows(Storage& storage);

}  // namespace orvandel::storage

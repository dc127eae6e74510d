// The rows of table:orvandel_pending_ddl: one per drop or rename past its
// commit whose rows are not all removed or moved yet (ddl/pending.hpp does
// that work). The catalog consults them before it creates a collection.
//
// One row per unfinished operation, keyed by the namespace whose rows the
// work writes to (the dropped collection; a rename's target), its value the
// BSON of the work:
//   drop:   {kind: "drop"}: every row under the namespace is removed;
//   rename: {kind: "rename", from_db, from_coll, options, target_cleared}:
//           the rows under the target are removed (unless target_cleared
//           says that is done), the source's rows are moved under the
//           target, and the target's catalog row is written holding
//           `options`, together with the removal of the pending row.
//
// Row operations run on the caller's session and take no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/common/catalog.hpp"
#include "storage/common/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

struct PendingRename {
  std::string src_db;
  std::string src_coll;
  CollectionMeta options;  // the target's catalog row
  bool target_cleared = false;
};

struct PendingDdl {
  std::string db;
  std::string coll;
  std::optional<PendingRename> rename;  // none: a drop
};

inline PendingDdl pending_drop(std::string_view db, std::string_view coll) {
  return PendingDdl{std::string(db), std::string(coll), std::nullopt};
}

Result<void> record_pending_ddl(wt::WtSession& session, const PendingDdl& work);
// True when a pending row is keyed by the namespace or moves rows out of it.
Result<bool> has_pending_ddl(wt::WtSession& session, std::string_view db, std::string_view coll);
// The refusal of a creation that has_pending_ddl forbids.
StorageError pending_ddl_error(std::string_view db, std::string_view coll);
// Every pending row, in key order; none while the open of a home of an older
// build has not created the table yet (the legacy migration creates
// collections before it).
Result<std::vector<PendingDdl>> load_pending_ddl(wt::WtSession& session);
// Removes the row keyed by (db, coll); a missing row is no failure.
Result<void> remove_pending_row(wt::WtSession& session, std::string_view db,
                                std::string_view coll);

}  // namespace orvandel::storage

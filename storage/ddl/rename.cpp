// Renaming a collection (see drop.cpp).
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/ddl/commands.hpp"
#include "storage/ddl/locks.hpp"
#include "storage/ddl/namespace_rows.hpp"
#include "storage/ddl/pending.hpp"

namespace orvandel::storage {
namespace {

std::string refusal(std::string_view what, std::string_view db, std::string_view coll) {
  return std::string(what) + namespace_text(db, coll);
}

// The refusal of the rename, none when it may go ahead (a rename onto the
// source itself included).
Result<std::optional<std::string>> refuse_rename(wt::WtSession& session, std::string_view src_db,
                                                 std::string_view src_coll,
                                                 std::string_view dst_db,
                                                 std::string_view dst_coll, bool drop_target) {
  auto source_exists = ORV_TRY(collection_row_exists(session, src_db, src_coll));
  if (!source_exists) return refusal("source namespace does not exist: ", src_db, src_coll);
  if (src_db == dst_db && src_coll == dst_coll) return std::nullopt;
  auto target_exists = ORV_TRY(collection_row_exists(session, dst_db, dst_coll));
  if (target_exists && !drop_target) {
    return refusal("target namespace exists: ", dst_db, dst_coll);
  }
  return std::nullopt;
}

// The commit, in the commit's attempt: both catalog rows go, the move is
// recorded as pending and the entries are appended. The target's catalog
// row, written once the rows are over, holds the source's options without
// its uuid.
Result<PendingDdl> commit_rename(WriteAttempt& attempt, std::string_view src_db,
                                 std::string_view src_coll, std::string_view dst_db,
                                 std::string_view dst_coll) {
  wt::WtSession& session = attempt.session();
  auto source = ORV_TRY(get_collection_meta(session, src_db, src_coll));
  auto target = ORV_TRY(get_collection_meta(session, dst_db, dst_coll));
  CollectionMeta options = source.value_or(CollectionMeta());
  options.remove("uuid");

  std::vector<core::Document> entries;
  if (attempt.oplog().writes()) {
    std::optional<core::Bytes> dropped;
    if (target) {
      dropped = uuid_for_entry(*target);
      entries.push_back(drop_entry(dst_db, dst_coll, *dropped));
    }
    entries.push_back(rename_entry(src_db, src_coll, dst_db, dst_coll,
                                   uuid_for_entry(source.value_or(CollectionMeta())), dropped));
  }
  for (auto [db, coll] : {std::pair(dst_db, dst_coll), std::pair(src_db, src_coll)}) {
    ORV_TRY(remove_collection_row(session, attempt.catalog_scope(), db, coll));
  }
  PendingDdl work{std::string(dst_db), std::string(dst_coll),
                  PendingRename{std::string(src_db), std::string(src_coll), std::move(options)}};
  ORV_TRY(record_pending_ddl(session, work));
  ORV_TRY(append_command_entries(attempt.oplog(), session, std::move(entries)));
  return work;
}

}  // namespace

Result<RenameOutcome> rename_collection(Storage& storage, std::string_view src_db,
                                        std::string_view src_coll, std::string_view dst_db,
                                        std::string_view dst_coll, bool drop_target,
                                        MayBlockHook& may_block) {
  may_block.before_blocking();
  std::scoped_lock ddl(storage.ddl_mutex);
  ORV_TRY(finish_pending_ddl(storage, WriteClass::Call));
  HeldCollectionLocks locks = lock_collection_locks(collection_locks_for_namespaces(
      storage, namespaces_in_lock_order({{std::string(src_db), std::string(src_coll)},
                                         {std::string(dst_db), std::string(dst_coll)}})));
  // For the rows' move after the commit, on this session.
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_session(storage));
  auto refused = ORV_TRY(refuse_rename(session, src_db, src_coll, dst_db, dst_coll, drop_target));
  if (refused) return RenameOutcome{false, std::move(refused)};
  if (src_db == dst_db && src_coll == dst_coll) return RenameOutcome{true, std::nullopt};
  // Refused before its commit when its rows and index entries would not fit
  // above the reserve: nothing is done, and the handle goes on. Each batch
  // of the move asks again; one refused leaves the rename committed, for the
  // next open (commit_then_complete).
  auto move_bytes = ORV_TRY(namespace_move_bytes(session, src_db, src_coll, dst_db, dst_coll));
  ORV_TRY(storage.runtime->disk_space.check_room(move_bytes));

  std::optional<PendingDdl> work;
  ORV_TRY(commit_then_complete(
      storage, "rename_collection",
      [&](WriteAttempt& attempt) -> Result<void> {
        auto made = ORV_TRY(commit_rename(attempt, src_db, src_coll, dst_db, dst_coll));
        work = std::move(made);
        return {};
      },
      [&] {
        return complete_pending_ddl(storage, session, catalog_scope, *work, WriteClass::Call);
      }));
  return RenameOutcome{true, std::nullopt};
}

}  // namespace orvandel::storage

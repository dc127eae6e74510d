/*
 * Builds the oplog documents that record drops, database drops and renames, and appends them to a
 * write attempt. The builders touch no storage: each returns one document, and the caller collects
 * them in the order wanted and hands the list to a single append. Entries that name a collection
 * need its uuid first, taken from the catalog row.
 */
#include "storage/ddl/commands.hpp"

#include <cstdint>
#include <string>

#include "storage/oplog/append.hpp"
#include "storage/oplog/entries.hpp"

namespace orvandel::storage {

core::Document drop_entry(std::string_view db, std::string_view coll, const core::Bytes& uuid) {
  core::Document o;
  o.append("drop", coll);
  return oplog_entry_doc("c", command_ns(db), uuid, std::move(o));
}

core::Document drop_database_entry(std::string_view db) {
  core::Document o;
  o.append("dropDatabase", std::int32_t{1});
  return oplog_entry_doc("c", command_ns(db), std::nullopt, std::move(o));
}

core::Document rename_entry(std::string_view src_db, std::string_view src_coll,
                            std::string_view dst_db, std::string_view dst_coll,
                            const core::Bytes& uuid,
                            const std::optional<core::Bytes>& dropped_target) {
  core::Document o;
  o.append("renameCollection", namespace_text(src_db, src_coll));
  o.append("to", namespace_text(dst_db, dst_coll));
  if (dropped_target) o.append("dropTarget", uuid_binary(*dropped_target));
  return oplog_entry_doc("c", command_ns(src_db), uuid, std::move(o));
}

core::Bytes uuid_for_entry(const CollectionMeta& meta) {
  if (auto uuid = meta_uuid(meta)) return *uuid;
  return new_collection_uuid();
}

Result<void> append_command_entries(OplogAttempt& attempt, wt::WtSession& session,
                                    std::vector<core::Document> entries) {
  // Taken before the call because the list is moved in the same argument list, where the order of
  // evaluation is not fixed and size() could already see an emptied vector.
  const std::size_t count = entries.size();
  ORV_TRY(append_oplog_doc(attempt, session, std::move(entries), OplogPreImages(count)));
  return {};
}

}  // namespace orvandel::storage

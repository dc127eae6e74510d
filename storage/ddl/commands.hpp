// The oplog command entries of drops and renames, and their one append.
// Every entry is {op: "c", ns: "<db>.$cmd", ui: uuid (absent for
// dropDatabase), o: command}.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/errors.hpp"
#include "storage/oplog/attempt.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// {op: "c", ns: db.$cmd, ui: uuid, o: {drop: coll}}.
core::Document drop_entry(std::string_view db, std::string_view coll, const core::Bytes& uuid);
// {op: "c", ns: db.$cmd, o: {dropDatabase: 1}}.
core::Document drop_database_entry(std::string_view db);
// {op: "c", ns: src_db.$cmd, ui: uuid, o: {renameCollection: "src_db.src_coll",
// to: "dst_db.dst_coll", dropTarget: target uuid (only when given)}}.
core::Document rename_entry(std::string_view src_db, std::string_view src_coll,
                            std::string_view dst_db, std::string_view dst_coll,
                            const core::Bytes& uuid,
                            const std::optional<core::Bytes>& dropped_target);

// The uuid a command entry names for the collection of this catalog row:
// the row's own, or a new one when it has none. The drops and renames that
// ask remove the row in the same commit, so a new uuid is never stored.
core::Bytes uuid_for_entry(const CollectionMeta& meta);

// Appends the entries to the attempt in one call, without pre-images, so
// that they take consecutive sequence numbers in list order. Does nothing
// while the attempt's oplog is off (the append's own rule).
Result<void> append_command_entries(OplogAttempt& attempt, wt::WtSession& session,
                                    std::vector<core::Document> entries);

}  // namespace orvandel::storage

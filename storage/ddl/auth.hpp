// Users and roles: opaque records the Python server builds and reads, one
// per (database, name), in table:orvandel_users and table:orvandel_roles.
//
// Rows: key (database, name) as two strings, value the record bytes exactly
// as given; the storage never decodes or validates them. The two tables are
// independent, and rows are ordered by database, then name, as bytes. A row
// whose value is empty reads as absent (get and list) but is still a row
// (drop removes it, put without replace keeps it, skip counts it).
//
// Every routine, readers included, holds the DDL mutex for its whole run on
// a session of its own, and opens no transaction: a write commits by itself.
// WT_ROLLBACK becomes WriteConflict, every other WiredTiger failure Wt.
//
// The handle operations described here are declared in api.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/may_block.hpp"

namespace orvandel::storage {

class Storage;

// The most records one listing returns; also the limit used for 0.
inline constexpr std::uint64_t kMaxAuthListing = 1000;

// The generic routines behind the user and role operations (api.hpp);
// `table` names one of the two tables. Each calls its hook when the DDL
// mutex is held by another thread.

// Writes the record and answers true, unless the row exists and `replace` is
// false: then nothing is written and the answer is false.
Result<bool> put_auth_record(Storage& storage, std::string_view table, std::string_view db,
                             std::string_view name, std::string_view record, bool replace,
                             MayBlockHook& may_block);
// The stored bytes; none for a missing row or an empty value.
Result<std::optional<core::Bytes>> get_auth_record(Storage& storage, std::string_view table,
                                                   std::string_view db, std::string_view name,
                                                   MayBlockHook& may_block);
// True when a row was removed.
Result<bool> drop_auth_record(Storage& storage, std::string_view table, std::string_view db,
                              std::string_view name, MayBlockHook& may_block);
// The non-empty records in key order, of `db` only when given: the first
// `skip` matching rows (empty ones included) are passed over, and at most
// `limit` records are returned (a limit of 0 or above kMaxAuthListing means
// kMaxAuthListing).
Result<std::vector<core::Bytes>> list_auth_records(Storage& storage, std::string_view table,
                                                   std::optional<std::string_view> db,
                                                   std::uint64_t skip, std::uint64_t limit,
                                                   MayBlockHook& may_block);

}  // namespace orvandel::storage

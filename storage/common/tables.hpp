// The storage's fixed tables and the WiredTiger configurations they are
// created with. Creating a table that exists leaves it as first created
// (WiredTiger does not compare formats), which is how older homes keep their
// legacy layouts until open migrates or refuses them. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvandel::storage {

inline constexpr std::string_view kCollectionsTable = "table:orvandel_collections";
inline constexpr std::string_view kLegacyDocumentsTable = "table:orvandel_documents";
inline constexpr std::string_view kIndexesTable = "table:orvandel_indexes";
inline constexpr std::string_view kIndexEntriesTable = "table:orvandel_index_entries";
inline constexpr std::string_view kNaturalTable = "table:orvandel_natural";
inline constexpr std::string_view kNaturalSeqTable = "table:orvandel_natural_seq";
inline constexpr std::string_view kOplogMetaTable = "table:orvandel_oplog_meta";
inline constexpr std::string_view kUsersTable = "table:orvandel_users";
inline constexpr std::string_view kRolesTable = "table:orvandel_roles";
inline constexpr std::string_view kProfileSettingsTable = "table:orvandel_profile_settings";
// The drops and renames whose commit is done but whose rows are still being
// removed or moved (storage/ddl/pending.hpp).
inline constexpr std::string_view kPendingDdlTable = "table:orvandel_pending_ddl";

// Appended to a data table's configuration when data tables are not logged.
inline constexpr std::string_view kNonLoggedSuffix = ",log=(enabled=false)";

struct TableSpec {
  std::string uri;
  std::string config;
  bool operator==(const TableSpec&) const = default;
};

// The eleven fixed tables in creation order. With `data_nonlogged` every one but
// the oplog meta table (which follows the connection's log setting, so the
// counters and the stable record stay logged) gets kNonLoggedSuffix.
std::vector<TableSpec> fixed_tables(bool data_nonlogged);

}  // namespace orvandel::storage

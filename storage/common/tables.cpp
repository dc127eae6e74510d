/*
 * Builds the fixed tables' specifications from one constant array, whose row order is the order of
 * the returned list. Each configuration is copied into a string of its own, since the logging
 * suffix may be appended to it.
 */
#include "storage/common/tables.hpp"

namespace orvandel::storage {

std::vector<TableSpec> fixed_tables(bool data_nonlogged) {
  struct Row {
    std::string_view uri;
    std::string_view config;
  };
  static constexpr Row kRows[] = {
      {kCollectionsTable, "key_format=SS,value_format=u"},
      {kLegacyDocumentsTable, "key_format=SSq,value_format=u"},
      {kIndexesTable, "key_format=SSS,value_format=u"},
      {kIndexEntriesTable, "key_format=SSSu,value_format=u"},
      {kNaturalTable, "key_format=SSq,value_format=u"},
      {kNaturalSeqTable, "key_format=SSu,value_format=q"},
      {kOplogMetaTable, "key_format=S,value_format=u"},
      {kUsersTable, "key_format=SS,value_format=u"},
      {kRolesTable, "key_format=SS,value_format=u"},
      {kProfileSettingsTable, "key_format=S,value_format=u"},
      {kPendingDdlTable, "key_format=SS,value_format=u"},
  };
  std::vector<TableSpec> tables;
  for (const Row& row : kRows) {
    std::string config(row.config);
    // With data_nonlogged, "key_format=SS,value_format=u" becomes
    // "key_format=SS,value_format=u,log=(enabled=false)"; the suffix brings its own leading comma.
    // The oplog meta table keeps its plain text.
    if (data_nonlogged && row.uri != kOplogMetaTable) config += kNonLoggedSuffix;
    tables.push_back(TableSpec{std::string(row.uri), std::move(config)});
  }
  return tables;
}

}  // namespace orvandel::storage

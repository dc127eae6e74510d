// Names and creation configuration of the oplog tables.
//
// Entries live in shard tables "table:orvandel_oplog_sh<N>" (N 0 to 15, each
// created by the first append that needs it); "table:orvandel_oplog" is the
// legacy table, never written but still read (last); pre-images live in
// "table:orvandel_preimages". All are keyed by the sequence number (q) with
// the BSON bytes as value (u). Pure functions apart from reading
// ORVANDEL_OPLOG_TABLE_EXTRA each time a configuration is built.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvandel::storage {

inline constexpr std::string_view kOplogLegacyTable = "table:orvandel_oplog";
inline constexpr std::string_view kPreimagesTable = "table:orvandel_preimages";
inline constexpr int kMaxOplogShards = 16;

// "key_format=q,value_format=u,split_pct=100,leaf_page_max=128KB", then
// ",log=(enabled=false)" when non-logged, then "," and the value of
// ORVANDEL_OPLOG_TABLE_EXTRA when that is set, UTF-8 and not empty.
std::string oplog_table_config(bool oplog_nonlogged);

// "table:orvandel_oplog_sh<shard>".
std::string oplog_shard_table_name(int shard);

// The shard tables first .. end-1 in ascending order, then `extra` if given.
std::vector<std::string> oplog_shard_table_names(int first, int end,
                                                 std::optional<std::string_view> extra);

// Every table a reader looks at: the sixteen shards, then the legacy table.
std::vector<std::string> all_oplog_table_names();

}  // namespace orvandel::storage

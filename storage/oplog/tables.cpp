/*
 * Builds the strings that name and configure the oplog tables, with one helper producing the shard
 * lists for both partial and full scans.
 */
#include "storage/oplog/tables.hpp"

#include "storage/common/env.hpp"

namespace orvandel::storage {

std::string oplog_table_config(bool oplog_nonlogged) {
  std::string config = "key_format=q,value_format=u,split_pct=100,leaf_page_max=128KB";
  if (oplog_nonlogged) config += ",log=(enabled=false)";
  // The extra text goes last because WiredTiger lets the last of repeated keys win, so it can
  // override the settings before it.
  if (auto extra = env_text("ORVANDEL_OPLOG_TABLE_EXTRA"); extra && !extra->empty()) {
    config += ',';
    config += *extra;
  }
  return config;
}

std::string oplog_shard_table_name(int shard) {
  return "table:orvandel_oplog_sh" + std::to_string(shard);
}

std::vector<std::string> oplog_shard_table_names(int first, int end,
                                                 std::optional<std::string_view> extra) {
  std::vector<std::string> names;
  // The end is exclusive: 0 and 2 give shards 0 and 1, and equal bounds give none.
  for (int shard = first; shard < end; ++shard) names.push_back(oplog_shard_table_name(shard));
  if (extra) names.emplace_back(*extra);
  return names;
}

std::vector<std::string> all_oplog_table_names() {
  return oplog_shard_table_names(0, kMaxOplogShards, kOplogLegacyTable);
}

}  // namespace orvandel::storage

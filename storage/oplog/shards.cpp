/*
 * Spreads oplog entries over shard tables by sequence number and creates each table on first use.
 * The shard count is fixed for the life of the process, and a bit mask in the shared runtime
 * records which tables have been ensured, so later calls skip the create.
 */
#include "storage/oplog/shards.hpp"

#include "storage/common/env.hpp"
#include "storage/oplog/tables.hpp"

namespace orvandel::storage {

int oplog_shard_count_from(std::optional<std::string_view> value) {
  if (!value) return kDefaultOplogShards;
  std::optional<std::int64_t> parsed = parse_env_i64(*value);
  // Out-of-range counts fall back to the default; they are not clamped.
  if (!parsed || *parsed < 1 || *parsed > kMaxOplogShards) return kDefaultOplogShards;
  return static_cast<int>(*parsed);
}

int oplog_shard_count() {
  // A function-local static: initialised exactly once, other threads wait.
  static const int count = [] {
    std::optional<std::string> value = env_text("ORVANDEL_OPLOG_SHARDS");
    return oplog_shard_count_from(value ? std::optional<std::string_view>(*value)
                                        : std::nullopt);
  }();
  return count;
}

int oplog_shard_for_seq(std::int64_t first_seq) {
  std::int64_t count = oplog_shard_count();
  // The remainder takes the dividend's sign in C++, so the count is added back: with 16 shards, -3
  // gives 13 and 35 gives 3.
  return static_cast<int>(((first_seq % count) + count) % count);
}

Result<std::string> ensure_oplog_shard(SharedRuntime& runtime, wt::WtSession& session,
                                       std::int64_t first_seq) {
  std::atomic<std::uint32_t>& shard_mask = runtime.oplog_shard_mask;
  int shard = oplog_shard_for_seq(first_seq);
  std::string uri = oplog_shard_table_name(shard);
  std::uint32_t bit = std::uint32_t{1} << shard;
  if ((shard_mask.load() & bit) == 0) {
    ORV_TRY(session.create(uri, oplog_table_config(runtime.modes.oplog_nonlogged)));
    // Set only after the create succeeded, so a failed one is tried again by the next call. The
    // atomic or keeps bits that other threads set meanwhile.
    shard_mask.fetch_or(bit);
  }
  return uri;
}

}  // namespace orvandel::storage

// The settings of the asynchronous oplog, read from the environment each
// time a handle starts its drainers:
//  - ORVANDEL_OPLOG_ASYNC_CAP_BYTES: the cap on handed-off bytes not yet
//    written; an unsigned decimal with at most a leading "+", default
//    134217728 (also for 0 and anything unreadable);
//  - ORVANDEL_OPLOG_ASYNC_DRAINERS: the number of drainer threads, read the
//    same way, default 4 (also for 0), at most 16;
//  - ORVANDEL_OPLOG_ASYNC_COALESCE: drainers combine queued items into one
//    transaction unless the value is exactly "0"; each drainer reads it when
//    it starts.
// The *_from functions are pure; the readers only read the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvandel::storage {

inline constexpr std::uint64_t kDefaultAsyncCapBytes = 134217728;
inline constexpr std::size_t kDefaultOplogDrainers = 4;
inline constexpr std::size_t kMaxOplogDrainers = 16;

std::uint64_t async_cap_bytes_from(std::optional<std::string_view> value);
std::size_t async_drainer_count_from(std::optional<std::string_view> value);
bool async_coalesce_from(std::optional<std::string_view> value);

struct AsyncOplogConfig {
  std::uint64_t cap_bytes = kDefaultAsyncCapBytes;
  std::size_t drainers = kDefaultOplogDrainers;
  // Absent: each drainer reads ORVANDEL_OPLOG_ASYNC_COALESCE when it starts.
  std::optional<bool> coalesce;
};

// The cap and the drainer count from the environment; coalescing absent.
AsyncOplogConfig read_async_oplog_config();

// ORVANDEL_OPLOG_ASYNC_COALESCE as a drainer reads it.
bool read_async_coalesce();

}  // namespace orvandel::storage

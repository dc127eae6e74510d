/*
 * Turns environment text into the asynchronous oplog's settings, replacing bad input with defaults
 * instead of reporting errors. The readers fetch the text and pass it to the pure *_from
 * functions, and both numeric settings go through positive_u64.
 */
#include "storage/oplog/async_config.hpp"

#include <algorithm>
#include <string>

#include "storage/common/env.hpp"

namespace orvandel::storage {
namespace {

// Folds unset, unreadable and zero into one empty result, so that callers have a single case to
// default.
std::optional<std::uint64_t> positive_u64(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::optional<std::uint64_t> parsed = parse_env_u64(*value);
  if (!parsed || *parsed == 0) return std::nullopt;
  return parsed;
}

// The view points into `text`. The readers pass a temporary, which lives only until the end of the
// full expression, so the view must be consumed in the same statement.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

std::uint64_t async_cap_bytes_from(std::optional<std::string_view> value) {
  return positive_u64(value).value_or(kDefaultAsyncCapBytes);
}

std::size_t async_drainer_count_from(std::optional<std::string_view> value) {
  std::optional<std::uint64_t> parsed = positive_u64(value);
  if (!parsed) return kDefaultOplogDrainers;
  // Clamped while still 64 bits wide, so the cast cannot cut off high bits; "64" gives 16.
  return static_cast<std::size_t>(std::min<std::uint64_t>(*parsed, kMaxOplogDrainers));
}

// An absent optional differs from "0", so an unset variable leaves coalescing on, and so does
// "00".
bool async_coalesce_from(std::optional<std::string_view> value) { return value != "0"; }

AsyncOplogConfig read_async_oplog_config() {
  AsyncOplogConfig config;
  config.cap_bytes = async_cap_bytes_from(view(env_text("ORVANDEL_OPLOG_ASYNC_CAP_BYTES")));
  config.drainers = async_drainer_count_from(view(env_text("ORVANDEL_OPLOG_ASYNC_DRAINERS")));
  return config;
}

bool read_async_coalesce() {
  return async_coalesce_from(view(env_text("ORVANDEL_OPLOG_ASYNC_COALESCE")));
}

}  // namespace orvandel::storage

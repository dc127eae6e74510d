#include "wt/statistics.hpp"

#include <wiredtiger.h>

#include <utility>

#include "wt/messages.hpp"
#include "wt/session.hpp"

namespace orvandel::wt {

WtResult<CacheStatistics> CacheStatistics::open(WtSession& session) {
  // WiredTiger prints its refusal of a connection without statistics; that
  // refusal is an answer here, not a failure to report.
  MessageCapture quiet;
  auto cursor = session.open_cursor("statistics:");
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  return CacheStatistics(std::move(*cursor));
}

WtResult<CacheFigures> CacheStatistics::read() {
  // A statistics cursor holds the figures of its open or last reset.
  if (auto reset = cursor_.reset(); !reset) return std::unexpected(std::move(reset.error()));
  auto figure = [&](int key) -> WtResult<std::int64_t> {
    cursor_.set_key_i(key);
    if (auto found = cursor_.search(); !found) return std::unexpected(std::move(found.error()));
    return cursor_.get_statistic_value();
  };
  CacheFigures figures;
  auto max = figure(WT_STAT_CONN_CACHE_BYTES_MAX);
  if (!max) return std::unexpected(std::move(max.error()));
  auto in_use = figure(WT_STAT_CONN_CACHE_BYTES_INUSE);
  if (!in_use) return std::unexpected(std::move(in_use.error()));
  auto dirty = figure(WT_STAT_CONN_CACHE_BYTES_DIRTY);
  if (!dirty) return std::unexpected(std::move(dirty.error()));
  figures.max_bytes = *max;
  figures.in_use_bytes = *in_use;
  figures.dirty_bytes = *dirty;
  return figures;
}

}  // namespace orvandel::wt

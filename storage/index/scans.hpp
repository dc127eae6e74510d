// Reading table:orvandel_index_entries: RecordId scans over one index's
// entries (an interval, an interval on the first key field, one key or key
// prefix), and the records of a collection in an index's key order.
//
// Bounds and keys are raw keys (the sort keys of consecutive key fields,
// direction applied, joined by 00 00); the scans escape them. Every scan runs
// forwards over ascending entry-key bytes, in the caller's session and
// transaction, with one cursor of its own, and takes no lock. A scan may
// return extra RecordIds (callers re-match every document) but never misses
// one inside its interval. RecordIds are not deduplicated: a multikey
// document appears once per entry inside the interval.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

struct IndexBounds {
  // Raw key bytes every emitted entry starts with: equality fields' sort keys
  // joined by 00 00, then 00 00.
  std::optional<core::Bytes> prefix;
  // Interval ends, prefix included when there is one.
  std::optional<core::Bytes> lower;
  bool lower_inclusive = true;
  std::optional<core::Bytes> upper;
  bool upper_inclusive = true;
  // The index has key fields after the last one the bounds cover: an entry
  // whose covered fields equal a bound lies on that bound.
  bool fields_follow = false;
};

Result<std::vector<RecordId>> scan_index_range(wt::WtSession& session, std::string_view db,
                                               std::string_view coll, std::string_view index,
                                               const IndexBounds& bounds);

// The bounds apply to the first key field of an index with further fields.
Result<std::vector<RecordId>> scan_index_range_leading(
    wt::WtSession& session, std::string_view db, std::string_view coll, std::string_view index,
    const std::optional<core::Bytes>& lower, bool lower_inclusive,
    const std::optional<core::Bytes>& upper, bool upper_inclusive);

// Exact: entries whose raw key equals `key`. Prefix mode: entries whose
// escaped raw key starts with the escaped `key` (pass a key ending in 00 00
// to match whole leading fields).
Result<std::vector<RecordId>> scan_index_key(wt::WtSession& session, std::string_view db,
                                             std::string_view coll, std::string_view index,
                                             std::string_view key, bool prefix_mode);

// Every RecordId of the index in entry-key order (repeats kept).
Result<std::vector<RecordId>> index_record_ids(wt::WtSession& session, std::string_view db,
                                               std::string_view coll, std::string_view index);

// The list without repeats, each RecordId at its first occurrence.
std::vector<RecordId> first_occurrences(std::vector<RecordId> record_ids);

// The records that have an entry in the index, in key order (reversed when
// asked), each once at the position of its first entry in that order.
Result<std::vector<RecordId>> rids_in_index_order(wt::WtSession& session, std::string_view db,
                                                  std::string_view coll, std::string_view index,
                                                  bool reverse);

}  // namespace orvandel::storage

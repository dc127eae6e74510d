// Candidate planning: the pure half of candidate selection. From a
// collection's catalog rows and a filter it decides the route (no candidate
// set, an _id lookup, or scans of one secondary index) without touching a
// table; candidates.hpp runs the plan and explain.hpp reports it, so both see
// the same decision.
//
// The one rule: an index route changes how fast a result comes, never what it
// is. Every route reaches at least every record that the matcher would accept
// on a collection scan. Where an index cannot promise that (entries a sparse
// or dotted-path index lacks for documents that match null, two-sided ranges
// on multikey indexes, array range operands, prefix-ordered keys on
// descending fields, number keys out of their numeric place, bounds of
// another type than a partial filter covers) the route is widened or not
// taken.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/scans.hpp"

namespace orvandel::storage {

// One scan of the chosen index.
struct KeyScan {
  core::Bytes key;
  bool prefix_mode = false;
};
struct RangeScan {
  IndexBounds bounds;
};
// Bounds on the first key field of an index with further fields.
struct LeadingRangeScan {
  IndexBounds bounds;
};
using IndexScan = std::variant<KeyScan, RangeScan, LeadingRangeScan>;

struct IdLookupRoute {
  std::vector<core::Bytes> id_keys;  // ascending bytes, each once
};
struct IndexScanRoute {
  std::string index_name;
  core::Document key_pattern;
  std::vector<IndexScan> scans;  // results joined in order, repeats dropped
  // The index may hold several entries of one record (it is marked multikey,
  // or geospatial); otherwise one scan meets each record at most once.
  bool multikey = true;
  // Every record the scans reach matches the filter, so its document needs
  // no test: a lone field equal to an operand whose key no other value
  // shares, on an index that files each document once under its own value.
  bool exact = false;
};
// monostate: no candidate set (scan the collection).
using CandidatePlan = std::variant<std::monostate, IdLookupRoute, IndexScanRoute>;

// `timeseries` is consulted only for a one-field filter. Errors:
// UnsupportedId for an _id value without a sort key, UnsupportedValue for an
// indexed value without one.
Result<CandidatePlan> plan_candidates(const std::vector<IndexSpec>& specs,
                                      const core::Document& filter, bool timeseries);

// The id_keys an _id predicate looks up (ascending, each once), or none when
// the predicate gives no _id lookup.
Result<std::optional<std::vector<core::Bytes>>> id_keys_for_filter_value(
    const core::Value& predicate);

}  // namespace orvandel::storage

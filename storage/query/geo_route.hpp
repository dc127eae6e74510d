// Geospatial candidate routes: a filter of one field whose predicate holds
// $geoWithin is answered from a 2d or 2dsphere index on that field. The
// query shape becomes a rectangle (or, for $centerSphere, a spherical cap),
// the rectangle index keys, and the route scans those keys; every document
// is re-tested by the matcher afterwards.
//
// Soundness: the keys looked up reach every document the matcher could
// accept. The 2d route scans the grid interval of the rectangle (widened by
// a hair against rounding; for $centerSphere the cap's full latitude-
// longitude bounds) and the catch-all key; the 2dsphere route looks up the
// widened covering of the rectangle or cap with every ancestor, which meets
// the face cells that documents the cells cannot place are filed under
// (geo_keys.hpp). Where that cannot be promised (a predicate that is not an
// operator document, and so an equality; a planar 2dsphere rectangle beyond
// the longitude/latitude range) the route is not taken.
//
// Pure: decides from the catalog rows and the filter; touches no table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/index/catalog.hpp"
#include "storage/query/candidate_plan.hpp"

namespace orvandel::storage {

struct Geo2dIndexRef {
  std::string name;
  Geo2dParams params;
};

// The first index in catalog order whose 2d field (or 2dsphere field) is
// `field`, or none; a partial filter plays no part.
std::optional<Geo2dIndexRef> find_2d_index_on_field(const std::vector<IndexSpec>& specs,
                                                     std::string_view field);
std::optional<std::string> find_2dsphere_index_on_field(const std::vector<IndexSpec>& specs,
                                                        std::string_view field);

// The field and shape of a one-field filter {f: {$geoWithin: {...}, ...}}
// whose predicate is an operator document; none otherwise.
struct GeoWithinFilter {
  std::string_view field;
  const core::Document* shape = nullptr;
};
std::optional<GeoWithinFilter> one_field_geo_within(const core::Document& filter);

// The scans of the 2d route, then of the 2dsphere route; none when neither
// applies. The route's key pattern is {f: "2d"} or {f: "2dsphere"}.
std::optional<IndexScanRoute> geo_within_route(const std::vector<IndexSpec>& specs,
                                               const core::Document& filter);

}  // namespace orvandel::storage

// The key bytes of 2d and 2dsphere indexes, filed in the same entry layout
// as every other index (keys.hpp). Pure functions; no state, no table.
//
// 2d: one 8-byte key per document, the big-endian number whose even bits are
// the scaled x cell and odd bits the scaled y cell (Geo2dParams: bits per
// axis over [min, max], clamped at both ends).
// 2dsphere: 8-byte big-endian cell ids (geo_cells.hpp): a point's leaf cell
// and its 30 ancestors; another geometry's bounding-rectangle covering with
// ancestors.
//
// A query over a geospatial index must reach every document the matcher
// could accept, so a document whose value the keys cannot place is filed
// under a catch-all the query routes always look up:
//  - 2d: the empty raw key (kGeo2dUnplacedKey), for a value that is a
//    geometry but not a point, a point with a coordinate that is not finite
//    or outside longitude [-180, 180] / latitude [-90, 90] (where the
//    spherical operators see it elsewhere than the grid does; such a point
//    keeps its grid key too);
//  - 2dsphere: the six face cells, for a geometry whose coordinates are not
//    finite, lie outside that range, or are absent;
//  - both: a document whose field the matcher reaches through an array of
//    documents (a dotted path), where the path value itself is absent.
// Values that are no geometry at all get no entry.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "core/query/geo_cells.hpp"
#include "storage/common/errors.hpp"
#include "storage/index/catalog.hpp"

namespace orvandel::storage {

inline constexpr std::string_view kGeo2dUnplacedKey{};

// The 8 bytes of a 64-bit key, big-endian.
core::Bytes geo_key_bytes(std::uint64_t key);
std::vector<core::Bytes> cell_ids_to_key_bytes(const std::vector<core::CellId>& cells);

// The grid key of a point value (parse_point), or none for any other value.
std::optional<core::Bytes> geo2d_key(const Geo2dParams& params, const core::Value& value);

// The 2d key of one coordinate pair under the index parameters.
std::uint64_t geo2d_point_key(const Geo2dParams& params, const core::GeoPoint& point);

// The 2dsphere keys of a value as the layout above files it (catch-all
// included); empty for a value that is no geometry.
std::vector<core::Bytes> sphere_index_keys(const core::Value& value);

// The raw key bytes of the document in a 2d index (spec.geo2d set) or a
// 2dsphere index (spec.sphere_field set), in order, catch-alls included.
// Never fails; the Result keeps the shape of the other key builders.
Result<std::vector<core::Bytes>> geo_index_keys(const core::Document& doc,
                                                const IndexWriteSpec& spec);

}  // namespace orvandel::storage

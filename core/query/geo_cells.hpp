// Spherical cells for 2dsphere indexes: the cell ids a stored geometry is
// filed under and the cell ids a query looks up.
//
// A cell id is a 64-bit id of the sphere's hierarchical subdivision: 3 face
// bits, 2 bits per level, then a single marker bit (level 0 = the six face
// cells, level 30 = leaf cells). The numbering is part of the stored data.
//
// Contract:
//  - Pure; nothing here fails or aborts. The cell library aborts the process
//    on a NaN coordinate or an invalid rectangle, so every input is checked
//    first: a non-finite coordinate, or a rectangle outside longitude
//    [-180, 180] / latitude [-90, 90] or with a low side above its high
//    side, gives none and never reaches the library.
//  - Every list holds each id once, each covering cell followed by its
//    ancestors up to its face cell, in order of first appearance; so a stored
//    geometry and a query share an id whenever one's cell contains the
//    other's.
//  - The query coverings are widened (a margin around the rectangle or cap,
//    and the full longitude range at a pole) so that a point on the boundary
//    of the query region, whose leaf cell may lie just outside a tight
//    covering, still shares an id with it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/query/geometry.hpp"

namespace orvandel::core {

using CellId = std::uint64_t;

inline constexpr int kCoveringMinLevel = 4;
inline constexpr int kCoveringMaxLevel = 16;
inline constexpr int kCoveringMaxCells = 64;

// The leaf cell of a (longitude, latitude) point in degrees, taken from the
// unit vector (cos lat cos lng, cos lat sin lng, sin lat) whatever the range
// of the angles, then each ancestor: 31 ids, finest first. None when a
// coordinate is not finite.
std::optional<std::vector<CellId>> point_cell_ids(const GeoPoint& point);

// The covering of the rectangle (x longitude, y latitude, degrees) at levels
// 4 to 16 with at most 64 cells before coarse cells are expanded to level 4,
// with every ancestor. None for a rectangle that is not finite, not in
// range, or inverted.
std::optional<std::vector<CellId>> rect_cell_covering(const GeoRect& rect);

// The six face cells: a geometry the cells cannot place is filed under all
// of them, so that every query (whose ids always include a face cell)
// reaches it.
std::array<CellId, 6> face_cell_ids();

// The query ids of a planar rectangle in degrees, widened as above. None as
// for rect_cell_covering.
std::optional<std::vector<CellId>> query_rect_cells(const GeoRect& rect);

// The query ids of the spherical cap of `radius` radians around `centre`
// (degrees, any range), covered by its latitude-longitude bounds, widened.
// A negative radius counts as 0; none for a non-finite centre or radius.
std::optional<std::vector<CellId>> query_cap_cells(const GeoPoint& centre, double radius);

// The widened latitude-longitude bounds of the same cap in degrees; a
// longitude range that wraps around the antimeridian (or is full) gives
// -180 to 180. None as for query_cap_cells.
std::optional<GeoRect> cap_bounds_degrees(const GeoPoint& centre, double radius);

}  // namespace orvandel::core

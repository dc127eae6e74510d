/*
 * Turns a document's geometry into the raw keys of a 2d or 2dsphere index. geo_index_keys picks
 * the kind from the spec, reads the value at the field's path and derives grid or cell keys from
 * it. Where those keys could miss a geometry the matcher sees, catch-all keys are added, so the
 * query side and this code must agree on them.
 */
#include "storage/index/geo_keys.hpp"

#include <cmath>

#include "core/paths.hpp"
#include "core/query/geo_index.hpp"
#include "core/query/path_values.hpp"

namespace orvandel::storage {

namespace {

// Both ends of each range count as inside, so longitude 180 and latitude 90 pass.
bool lng_lat_in_range(const core::GeoPoint& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && -180.0 <= p.x && p.x <= 180.0 &&
         -90.0 <= p.y && p.y <= 90.0;
}

// The matcher tests every value the path reaches through arrays of
// documents; the keys come from the one value at the path. True when some
// other reached value is a geometry the keys therefore miss.
bool geometry_beyond_path_value(const core::Document& doc, std::string_view path,
                                const core::Value* at_path) {
  for (const core::Value* candidate : core::values_at_path(doc, path)) {
    // Skips the path's own value by address, not by content, so an equal value elsewhere in the
    // document is still tested.
    if (candidate == nullptr || candidate == at_path) continue;
    if (core::parse_geometry(*candidate)) return true;
  }
  return false;
}

void append_face_cells(std::vector<core::Bytes>& out) {
  for (core::CellId face : core::face_cell_ids()) out.push_back(geo_key_bytes(face));
}

// A point at (200, 10) gets its grid key and the catch-all, since 200 is no longitude. A polygon
// gets the catch-all alone, and a plain string at the path adds no key.
std::vector<core::Bytes> geo2d_keys(const core::Document& doc, const Geo2dParams& params) {
  std::vector<core::Bytes> out;
  bool unplaced = false;
  const core::Value* v = core::get_path(doc, params.field);
  if (v != nullptr) {
    if (std::optional<core::GeoPoint> point = core::parse_point(*v)) {
      out.push_back(geo_key_bytes(geo2d_point_key(params, *point)));
      unplaced = !lng_lat_in_range(*point);
    } else {
      unplaced = core::parse_geometry(*v).has_value();
    }
  }
  // Runs only if the catch-all is not already due, so it is added at most once. When v is null no
  // candidate is skipped, and geometries reached only through arrays are found.
  if (!unplaced) unplaced = geometry_beyond_path_value(doc, params.field, v);
  if (unplaced) out.emplace_back(kGeo2dUnplacedKey);
  return out;
}

}  // namespace

// Filled from the last byte backwards, so comparing the bytes orders keys as their numbers: 255
// ends in 00 FF and sorts before 256, which ends in 01 00.
core::Bytes geo_key_bytes(std::uint64_t key) {
  core::Bytes out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(key & 0xFF);
    key >>= 8;
  }
  return out;
}

std::vector<core::Bytes> cell_ids_to_key_bytes(const std::vector<core::CellId>& cells) {
  std::vector<core::Bytes> out;
  out.reserve(cells.size());
  for (core::CellId cell : cells) out.push_back(geo_key_bytes(cell));
  return out;
}

std::uint64_t geo2d_point_key(const Geo2dParams& params, const core::GeoPoint& point) {
  const int bits = static_cast<int>(params.bits);
  // An empty or reversed range has no grid to scale to, so all its points share key 0. Written
  // with a negation, the test also catches NaN bounds.
  if (!(params.max > params.min)) return 0;
  return core::geo2d_interleave(core::geo2d_cell(point.x, bits, params.min, params.max),
                                core::geo2d_cell(point.y, bits, params.min, params.max), bits);
}

std::optional<core::Bytes> geo2d_key(const Geo2dParams& params, const core::Value& value) {
  std::optional<core::GeoPoint> point = core::parse_point(value);
  if (!point) return std::nullopt;
  return geo_key_bytes(geo2d_point_key(params, *point));
}

std::vector<core::Bytes> sphere_index_keys(const core::Value& value) {
  std::optional<core::Geometry> geometry = core::parse_geometry(value);
  if (!geometry) return {};
  // Stays unset when the geometry is not a point and has no bounds, or when the cell functions
  // return none; the face cells then stand in.
  std::optional<std::vector<core::CellId>> cells;
  if (const core::GeoPoint* point = std::get_if<core::GeoPoint>(&*geometry)) {
    cells = core::point_cell_ids(*point);
  } else if (std::optional<core::GeoRect> rect = core::geometry_bounds(value)) {
    cells = core::rect_cell_covering(*rect);
  }
  if (cells) return cell_ids_to_key_bytes(*cells);
  std::vector<core::Bytes> out;
  append_face_cells(out);
  return out;
}

Result<std::vector<core::Bytes>> geo_index_keys(const core::Document& doc,
                                                const IndexWriteSpec& spec) {
  if (spec.geo2d) return geo2d_keys(doc, *spec.geo2d);
  if (!spec.sphere_field) return std::vector<core::Bytes>{};
  const core::Value* v = core::get_path(doc, *spec.sphere_field);
  std::vector<core::Bytes> out;
  if (v != nullptr) out = sphere_index_keys(*v);
  if (out.empty() && geometry_beyond_path_value(doc, *spec.sphere_field, v)) {
    append_face_cells(out);
  }
  return out;
}

}  // namespace orvandel::storage

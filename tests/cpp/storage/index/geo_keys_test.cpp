// Geospatial index keys: the 2d grid key, the 2dsphere cell keys, and the
// catch-all entries of documents whose values the keys cannot place, as
// index_entry_keys files them.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <unordered_set>

#include "core/query/geo_cells.hpp"
#include "storage/index/geo_keys.hpp"
#include "storage/index/keys.hpp"
#include "tests/cpp/core/query/geo_values.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/index/index_fixture.hpp"

namespace orvandel::storage {
namespace {

using namespace core::geo_test;
using core::Document;
using core::Value;
using testing::bytes;

// Goes through from_spec, so the cases below exercise the same reading of bits, min and max that
// stored options get.
IndexWriteSpec spec_of(Document key, Document options = {}) {
  return IndexWriteSpec::from_spec(IndexSpec{"g", std::move(key), std::move(options)});
}

IndexWriteSpec loc_2d(Document options = {}) {
  return spec_of({{"loc", Value("2d")}}, std::move(options));
}
IndexWriteSpec loc_sphere(std::string field = "loc") {
  return spec_of({{field, Value("2dsphere")}});
}

// An error is recorded as a test failure before the empty list is returned, so cases that expect
// no keys cannot pass on an error.
std::vector<core::Bytes> keys_of(const Document& doc, const IndexWriteSpec& spec) {
  auto keys = geo_index_keys(doc, spec);
  EXPECT_TRUE(keys) << keys.error().display();
  return keys ? *keys : std::vector<core::Bytes>{};
}

// The expected key is nullopt where the value has no grid position at all, which differs from a
// key of zero bytes.
struct Grid2dCase {
  const char* name;
  Geo2dParams params;
  Value value;
  std::optional<std::string> key;
};

class Grid2dKey : public ::testing::TestWithParam<Grid2dCase> {};

TEST_P(Grid2dKey, Bytes) { EXPECT_EQ(geo2d_key(GetParam().params, GetParam().value), GetParam().key); }

// At 26 bits per axis a key uses 52 bits, which is why the highest corner below has its top twelve
// bits clear.
const Geo2dParams kDefault{"loc", 26, -180.0, 180.0};

// A key is eight big-endian bytes with the axes interleaved, x in the even bits and y in the odd
// ones. With 2 bits over 0 to 4, x = 500 clamps to cell 3 and y = 0 is cell 0, giving binary 0101,
// or 5. For x = -500 and y = 3.5 the cells are 0 and 3, giving 1010, or 0x0A. A NaN coordinate
// lands in cell 0, and so does everything when min equals max.
INSTANTIATE_TEST_SUITE_P(
    Cases, Grid2dKey,
    ::testing::Values(
        Grid2dCase{"lowest_corner", kDefault, pos(-180, -180), bytes({0, 0, 0, 0, 0, 0, 0, 0})},
        Grid2dCase{"highest_corner", kDefault, pos(180, 180),
                   bytes({0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        Grid2dCase{"one_bit", {"loc", 1, 0.0, 2.0}, pos(1.5, 0.5), bytes({0, 0, 0, 0, 0, 0, 0, 1})},
        Grid2dCase{"y_takes_odd_bits", {"loc", 1, 0.0, 2.0}, pos(0.5, 1.5),
                   bytes({0, 0, 0, 0, 0, 0, 0, 2})},
        Grid2dCase{"x_clamps_high", {"loc", 2, 0.0, 4.0}, pos(500, 0),
                   bytes({0, 0, 0, 0, 0, 0, 0, 0x05})},
        Grid2dCase{"below_min_clamps", {"loc", 2, 0.0, 4.0}, pos(-500, 3.5),
                   bytes({0, 0, 0, 0, 0, 0, 0, 0x0A})},
        Grid2dCase{"empty_range", {"loc", 26, 5.0, 5.0}, pos(7, 9), bytes({0, 0, 0, 0, 0, 0, 0, 0})},
        Grid2dCase{"nan_coordinate", {"loc", 2, 0.0, 4.0}, pos(kNaN, 3.5),
                   bytes({0, 0, 0, 0, 0, 0, 0, 0x0A})},
        Grid2dCase{"named_pair", {"loc", 1, 0.0, 2.0}, doc1("x", Value(1.5)), std::nullopt},
        Grid2dCase{"geojson_point", {"loc", 1, 0.0, 2.0}, geojson("Point", pos(1.5, 1.5)),
                   bytes({0, 0, 0, 0, 0, 0, 0, 3})},
        Grid2dCase{"string", kDefault, Value("here"), std::nullopt},
        Grid2dCase{"polygon", kDefault,
                   geojson("Polygon", arr({coords({{0, 0}, {1, 0}, {1, 1}, {0, 0}})})),
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// What a 2d index files: the grid key, the catch-all (empty raw key) for a
// geometry the grid cannot place for every operator, or nothing.
struct Filed2dCase {
  const char* name;
  Document doc;
  std::string field;
  std::vector<std::string> keys;
};

class Filed2d : public ::testing::TestWithParam<Filed2dCase> {};

TEST_P(Filed2d, Keys) {
  // One bit over 0 to 2 leaves two cells per axis, so the expected keys can be worked out by hand.
  const auto spec = spec_of({{GetParam().field, Value("2d")}}, {{"bits", Value(1)}, {"min", Value(0)}, {"max", Value(2)}});
  EXPECT_EQ(keys_of(GetParam().doc, spec), GetParam().keys);
}

// The cell of (1.5, 1.5): x contributes 1 and y contributes 2.
const std::string kGrid3 = bytes({0, 0, 0, 0, 0, 0, 0, 3});
const std::string kGrid0 = bytes({0, 0, 0, 0, 0, 0, 0, 0});

// A latitude of 95 clamps into a grid cell but is not on the globe, so the document gets both the
// grid key and the catch-all; NaN is treated alike. Reaching a geometry through an array gives
// only the catch-all, even for a plain point, while "a.0.loc" names one element and gets the
// normal key. Values with no geometry give nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Filed2d,
    ::testing::Values(
        Filed2dCase{"point", {{"loc", pos(1.5, 1.5)}}, "loc", {kGrid3}},
        Filed2dCase{"missing", {{"x", pos(1.5, 1.5)}}, "loc", {}},
        Filed2dCase{"not_geometry", {{"loc", Value("x")}}, "loc", {}},
        Filed2dCase{"line", {{"loc", geojson("LineString", coords({{0, 0}, {1, 1}}))}}, "loc", {""}},
        Filed2dCase{"no_coordinates", {{"loc", geojson("MultiPoint", arr({}))}}, "loc", {""}},
        Filed2dCase{"off_the_globe", {{"loc", pos(1.5, 95)}}, "loc", {kGrid3, ""}},
        Filed2dCase{"nan", {{"loc", pos(kNaN, kNaN)}}, "loc", {kGrid0, ""}},
        Filed2dCase{"through_array_of_documents",
                    {{"a", arr({doc1("loc", pos(1.5, 1.5)), doc1("loc", Value(3))})}}, "a.loc", {""}},
        Filed2dCase{"array_without_geometry", {{"a", arr({doc1("loc", Value(3))})}}, "a.loc", {}},
        Filed2dCase{"position_in_array", {{"a", arr({doc1("loc", pos(1.5, 1.5))})}}, "a.0.loc",
                    {kGrid3}}),
    [](const auto& info) { return std::string(info.param.name); });

// A point is filed under its leaf cell and the 30 cells that contain it, 31 keys in all, ordered
// from the leaf up.
TEST(SphereKeys, PointGivesLeafAndAncestors) {
  const auto keys = sphere_index_keys(pos(-73.97, 40.77));
  ASSERT_EQ(keys.size(), 31U);
  const auto ids = *core::point_cell_ids({-73.97, 40.77});
  EXPECT_EQ(keys, cell_ids_to_key_bytes(ids));
  std::uint64_t face = 0;
  for (char c : keys.back()) face = (face << 8) | static_cast<unsigned char>(c);
  // The last key is the coarsest cell. The lowest set bit of a cell id moves up two places per
  // level, so 30 levels above the leaf it stands at bit 60.
  EXPECT_EQ(std::countr_zero(face), 60);
}

TEST(SphereKeys, ShapeGivesItsRectangleCovering) {
  const Value line = geojson("LineString", coords({{10, 10}, {12, 11}}));
  const auto keys = sphere_index_keys(line);
  // The rectangle is the line's bounding box: 10 to 12 in longitude and 10 to 11 in latitude.
  EXPECT_EQ(keys, cell_ids_to_key_bytes(*core::rect_cell_covering({10, 10, 12, 11})));
  // The keys must be distinct, because equal keys of one document would form the same index entry.
  EXPECT_EQ(std::unordered_set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

// The keys of the top-level cells, which together cover the globe. Sphere indexes use this set as
// their catch-all, where a 2d index uses the empty key.
std::vector<std::string> face_keys() {
  const auto faces = core::face_cell_ids();
  return cell_ids_to_key_bytes(std::vector<core::CellId>(faces.begin(), faces.end()));
}

TEST(SphereKeys, UnplacedGeometriesGoUnderEveryFace) {
  // Each would make the cell library abort, or has nothing to cover.
  const Value unplaced[] = {pos(kNaN, 1), pos(1, kInf),
                            geojson("LineString", coords({{170, 0}, {190, 1}})),
                            geojson("LineString", coords({{0, 0}, {kNaN, 1}})),
                            geojson("MultiPoint", arr({}))};
  for (const Value& v : unplaced) EXPECT_EQ(sphere_index_keys(v), face_keys());
  EXPECT_TRUE(sphere_index_keys(Value("x")).empty());
  // A bare array of points is not a geometry, so it gives no keys rather than the face keys.
  EXPECT_TRUE(sphere_index_keys(arr({pos(1, 2), pos(3, 4)})).empty());
  // Off-range points are placed by their unit vector.
  EXPECT_EQ(sphere_index_keys(pos(200, 5)).size(), 31U);
}

TEST(SphereKeys, DocumentFieldsAndArraysOfDocuments) {
  EXPECT_EQ(keys_of({{"loc", pos(1, 2)}}, loc_sphere()).size(), 31U);
  EXPECT_TRUE(keys_of({{"other", pos(1, 2)}}, loc_sphere()).empty());
  // As in a 2d index, a geometry reached through an array goes to the catch-all, and an array
  // without any geometry gives nothing.
  EXPECT_EQ(keys_of({{"a", arr({doc1("loc", pos(1, 2))})}}, loc_sphere("a.loc")), face_keys());
  EXPECT_TRUE(keys_of({{"a", arr({doc1("loc", Value(1))})}}, loc_sphere("a.loc")).empty());
}

TEST(GeoEntryKeys, WrapTheGeoKeysInTheEntryLayout) {
  const auto spec = loc_2d({{"bits", Value(1)}, {"min", Value(0)}, {"max", Value(2)},
                            {"partialFilterExpression", Value(Document{{"x", Value(1)}})},
                            {"sparse", Value(true)}});
  // The partial filter and the sparse flag are not consulted.
  auto entries = index_entry_keys({{"loc", pos(1.5, 1.5)}}, spec, 5);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, std::vector<core::Bytes>{index_entry_key(kGrid3, 5)});
  // A MultiPoint has no grid key even with a single point in it, so its raw key is empty and the
  // entry is little more than the RecordId, 7, at the end.
  auto unplaced = index_entry_keys({{"loc", geojson("MultiPoint", coords({{0, 0}}))}}, spec, 7);
  ASSERT_TRUE(unplaced);
  EXPECT_EQ(*unplaced, std::vector<core::Bytes>{bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 7})});
  auto sphere = index_entry_keys({{"loc", pos(3, 4)}}, loc_sphere(), 9);
  ASSERT_TRUE(sphere);
  EXPECT_EQ(sphere->size(), 31U);
}

TEST(GeoEntryKeys, A2dFieldWinsOverA2dsphereField) {
  // The 2dsphere field comes first in the pattern and the document has a point in both fields, but
  // one entry results instead of 31, so the order of the fields does not decide.
  const auto spec = spec_of({{"s", Value("2dsphere")}, {"loc", Value("2d")}});
  auto entries = index_entry_keys({{"loc", pos(0, 0)}, {"s", pos(0, 0)}}, spec, 1);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1U);
}

}  // namespace
}  // namespace orvandel::storage

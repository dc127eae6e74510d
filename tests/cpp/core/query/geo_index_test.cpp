#include "core/query/geo_index.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/core/query/geo_values.hpp"

namespace orvandel::core {
namespace {

using namespace geo_test;

TEST(Geo2dKeys, BoxKeyRange) {
  // bits 2 over [0, 4): (1, 3) is x cell 1, y cell 3 -> 0b1011.
  EXPECT_EQ(geo2d_box_key_range(0, 0, 1, 3, 2, 0, 4), (std::pair<std::uint64_t, std::uint64_t>{0, 11}));
  // An empty or NaN range gives zero keys.
  EXPECT_EQ(geo2d_box_key_range(1, 1, 3, 3, 2, 4, 4), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(geo2d_box_key_range(1, 1, 3, 3, 2, kNaN, 4), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  // Default parameters: the corners of the range.
  auto [lo, hi] = geo2d_box_key_range(-180, -180, 180, 180, 26, -180, 180);
  EXPECT_EQ(lo, 0U);
  EXPECT_EQ(hi, (std::uint64_t{1} << 52) - 1);
  // Full 32 bits fill the whole key; values past the range clamp.
  EXPECT_EQ(geo2d_box_key_range(-1e300, kNaN, 1e300, kInf, 32, 0, 1).second, ~std::uint64_t{0});
  EXPECT_EQ(geo2d_box_key_range(-1e300, kNaN, 1e300, kInf, 32, 0, 1).first, 0U);
}

TEST(Geo2dKeys, CellQuantisation) {
  EXPECT_EQ(geo2d_cell(1.5, 1, 0, 2), 1U);  // trunc(0.75 * 2)
  EXPECT_EQ(geo2d_cell(0.5, 1, 0, 2), 0U);
  EXPECT_EQ(geo2d_cell(500, 26, -180, 180), (1U << 26) - 1);
  EXPECT_EQ(geo2d_cell(-500, 26, -180, 180), 0U);
  EXPECT_EQ(geo2d_cell(kNaN, 26, -180, 180), 0U);
  EXPECT_EQ(geo2d_cell(0.7, 0, 0, 1), 0U);
  // Bit counts above 32 are read as 32, not shifted past the word.
  EXPECT_EQ(geo2d_cell(kInf, 99, 0, 1), 0xFFFFFFFFU);
  EXPECT_EQ(geo2d_interleave(0xFFFFFFFFU, 0, 40), 0x5555555555555555U);
  EXPECT_EQ(geo2d_interleave(0b11, 0b01, 1), 0b11U);  // only bit 0 of each
}

TEST(GeoBounds, QueryBounds) {
  const double r = 0.5729577951308232;
  EXPECT_EQ(geo_query_bounds(Document{{"$centerSphere", arr({pos(0, 0), Value(0.01)})}}),
            (GeoRect{-r, -r, r, r}));
  EXPECT_EQ(geo_query_bounds(Document{{"$center", arr({pos(1, 2), Value(5)})}}),
            (GeoRect{-4, -3, 6, 7}));
  EXPECT_EQ(geo_query_bounds(Document{{"$box", arr({pos(10, 0), pos(0, 10)})}}),
            (GeoRect{0, 0, 10, 10}));
  EXPECT_EQ(geo_query_bounds(Document{{"$polygon", coords({{0, 0}, {3, -1}, {1, 5}})}}),
            (GeoRect{0, -1, 3, 5}));
  EXPECT_EQ(geo_query_bounds(Document{
                {"$geometry", geojson("LineString", coords({{-3, 1}, {2, 2}}))}}),
            (GeoRect{-3, 1, 2, 2}));
  // Nothing to bound, or nothing finite: the planner scans instead.
  EXPECT_FALSE(geo_query_bounds(Document{{"$geometry", geojson("LineString", arr({}))}}));
  EXPECT_FALSE(geo_query_bounds(Document{{"$center", arr({pos(0, 0), Value(kInf)})}}));
  EXPECT_FALSE(geo_query_bounds(Document{{"$center", arr({pos(kNaN, 0), Value(1)})}}));
  EXPECT_FALSE(geo_query_bounds(Document{{"$center", arr({pos(1e308, 0), Value(1e308)})}}));
  EXPECT_FALSE(geo_query_bounds(Document{{"$polygon", coords({{0, 0}, {kInf, 0}, {1, 1}})}}));
  EXPECT_FALSE(geo_query_bounds(Document{{"$near", pos(0, 0)}}));
}

TEST(GeoBounds, StoredValues) {
  EXPECT_EQ(geometry_bounds(pos(1, 2)), (GeoRect{1, 2, 1, 2}));
  EXPECT_EQ(geometry_bounds(geojson("MultiPoint", coords({{1, 5}, {-2, 3}}))),
            (GeoRect{-2, 3, 1, 5}));
  EXPECT_FALSE(geometry_bounds(geojson("MultiPoint", arr({}))));
  EXPECT_FALSE(geometry_bounds(geojson("MultiPoint", coords({{1, 5}, {kNaN, 3}}))));
  EXPECT_FALSE(geometry_bounds(Value("somewhere")));

  EXPECT_EQ(parse_point(Value(Document{{"lng", Value(1)}, {"lat", Value(2)}})), (GeoPoint{1, 2}));
  EXPECT_EQ(parse_point(geojson("Point", pos(200, 100))), (GeoPoint{200, 100}));
  EXPECT_FALSE(parse_point(geojson("LineString", coords({{0, 0}, {1, 1}}))));
  EXPECT_FALSE(parse_point(Value()));
  // Kept as stored; the caller decides what a NaN point means for its key.
  auto nan = parse_point(pos(kNaN, 1));
  ASSERT_TRUE(nan);
  EXPECT_FALSE(is_finite(*nan));
}

}  // namespace
}  // namespace orvandel::core

/*
 * Checks how stored values and query documents are parsed into geometry variants, and what is then
 * measured on them. A table covers the many ways to write a point; the tests after it cover the
 * other GeoJSON types, ring closing, the legacy query shapes, great-circle distance and bounds.
 * Parsing reports malformed input as an empty optional, so tests assert that a result exists
 * before reading the variant inside. Non-finite coordinates are not malformed: they are kept, and
 * is_finite tells them apart later.
 */
#include "core/query/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/cpp/core/query/geo_values.hpp"

namespace orvandel::core {
namespace {

using namespace geo_test;

// Three outcomes fit in the last two fields: a point, a geometry that is not a point (no point,
// true), and no geometry at all (no point, false). A point together with false would contradict
// itself.
struct PointCase {
  const char* name;
  Value value;
  std::optional<GeoPoint> point;  // none: not a Point (maybe no geometry)
  bool geometry = true;           // parse_geometry gives something
};

class ParsePointForms : public ::testing::TestWithParam<PointCase> {};

TEST_P(ParsePointForms, ReadsStoredValue) {
  const PointCase& c = GetParam();
  std::optional<Geometry> g = parse_geometry(c.value);
  // Has to be an ASSERT: it stops the test before *g is read from an empty optional.
  ASSERT_EQ(g.has_value(), c.geometry);
  if (c.point) {
    ASSERT_TRUE(std::holds_alternative<GeoPoint>(*g));
    // Exact comparison is fine because parsing only copies or widens the numbers; a NaN point
    // could not be checked this way.
    EXPECT_EQ(std::get<GeoPoint>(*g), *c.point);
  } else if (g) {
    EXPECT_FALSE(std::holds_alternative<GeoPoint>(*g));
  }
}

// Key pairs are tried in a fixed order, not in stored order: a document with lng 5, lat 6, x 1, y
// 2 gives (1, 2). When x is a string that pair is incomplete, and the lng and lat beside it are
// used. A string "type" settles the matter first, so a Point without coordinates is no geometry
// even though x and y are present, while a numeric "type" is ignored. Names are compared with
// case, and a third element disqualifies a position.
INSTANTIATE_TEST_SUITE_P(
    Geometry, ParsePointForms,
    ::testing::Values(
        PointCase{"pair", pos(1, 2), GeoPoint{1, 2}},
        PointCase{"int_pair", arr({Value(std::int32_t{3}), Value(std::int64_t{-4})}),
                  GeoPoint{3, -4}},
        PointCase{"altitude_is_no_position", arr({Value(1.0), Value(2.0), Value(3.0)}),
                  std::nullopt, false},
        PointCase{"string_element", arr({Value(1.0), Value("2")}), std::nullopt, false},
        PointCase{"bool_element", arr({Value(1.0), Value(true)}), std::nullopt, false},
        PointCase{"decimal_element", arr({Value(1.0), Value(Decimal128{})}), std::nullopt, false},
        PointCase{"xy", Value(Document{{"x", Value(0.5)}, {"y", Value(0.5)}}), GeoPoint{0.5, 0.5}},
        PointCase{"lnglat", Value(Document{{"lat", Value(2.0)}, {"lng", Value(1.0)}}),
                  GeoPoint{1, 2}},
        PointCase{"longlat",
                  Value(Document{{"longitude", Value(7.0)}, {"latitude", Value(8.0)}}),
                  GeoPoint{7, 8}},
        PointCase{"pairs_not_mixed", Value(Document{{"x", Value(1.0)}, {"lat", Value(2.0)}}),
                  std::nullopt, false},
        PointCase{"first_complete_pair_wins",
                  Value(Document{{"lng", Value(5.0)}, {"lat", Value(6.0)}, {"x", Value(1.0)},
                                 {"y", Value(2.0)}}),
                  GeoPoint{1, 2}},
        PointCase{"incomplete_pair_skipped",
                  Value(Document{{"x", Value("a")}, {"y", Value(2.0)}, {"lng", Value(5.0)},
                                 {"lat", Value(6.0)}}),
                  GeoPoint{5, 6}},
        PointCase{"geojson_point", geojson("Point", pos(1, 2)), GeoPoint{1, 2}},
        PointCase{"geojson_point_altitude",
                  geojson("Point", arr({Value(1.0), Value(2.0), Value(3.0)})), std::nullopt,
                  false},
        PointCase{"geojson_is_final_even_with_xy",
                  Value(Document{{"type", Value("Point")}, {"x", Value(1.0)}, {"y", Value(2.0)}}),
                  std::nullopt, false},
        PointCase{"non_string_type_reads_pairs",
                  Value(Document{{"type", Value(5)}, {"x", Value(1.0)}, {"y", Value(2.0)}}),
                  GeoPoint{1, 2}},
        PointCase{"geometry_collection",
                  Value(Document{{"type", Value("GeometryCollection")},
                                 {"coordinates", Value(Array{})}}),
                  std::nullopt, false},
        PointCase{"type_is_byte_exact", geojson("point", pos(1, 2)), std::nullopt, false},
        PointCase{"line", geojson("LineString", coords({{0, 0}, {1, 1}})), std::nullopt, true},
        PointCase{"string", Value("0,0"), std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Geometry, NanPointIsKeptAsStored) {
  std::optional<Geometry> g = parse_geometry(pos(kNaN, 1));
  // g is tested first, so the variant is looked at only when there is one.
  ASSERT_TRUE(g && std::holds_alternative<GeoPoint>(*g));
  EXPECT_TRUE(std::isnan(std::get<GeoPoint>(*g).x));
  EXPECT_FALSE(is_finite(*g));
}

// Looks inside each list type to see that nothing was dropped on the way.
TEST(Geometry, GeoJsonShapes) {
  // A line without positions is still a geometry, unlike a Polygon without rings, which is
  // refused.
  auto line = parse_geometry(geojson("LineString", Value(Array{})));
  ASSERT_TRUE(line);
  EXPECT_TRUE(std::get<GeoLineString>(*line).coords.empty());

  auto multi = parse_geometry(geojson("MultiPoint", coords({{1, 2}, {3, 4}})));
  ASSERT_TRUE(multi);
  EXPECT_EQ(std::get<GeoMultiPoint>(*multi).points.size(), 2U);

  auto lines = parse_geometry(
      geojson("MultiLineString", arr({coords({{0, 0}, {1, 1}}), coords({{2, 2}, {3, 3}})})));
  ASSERT_TRUE(lines);
  EXPECT_EQ(std::get<GeoMultiLineString>(*lines).lines.size(), 2U);

  // One ring is given open with three positions and the other closed with four, so both sizes come
  // out as 4 by different ways.
  auto polys = parse_geometry(geojson(
      "MultiPolygon", arr({arr({coords({{0, 0}, {1, 0}, {1, 1}})}),
                           arr({coords({{5, 5}, {6, 5}, {6, 6}, {5, 5}})})})));
  ASSERT_TRUE(polys);
  const auto& ps = std::get<GeoMultiPolygon>(*polys).polygons;
  ASSERT_EQ(ps.size(), 2U);
  EXPECT_EQ(ps[0].exterior.size(), 4U);  // closed when built
  EXPECT_EQ(ps[1].exterior.size(), 4U);  // already closed
}

// Each entry breaks one thing, mostly the nesting depth or a single element. One bad element, such
// as the "hole" string, rejects the whole geometry; it is not skipped.
TEST(Geometry, MalformedGeoJsonIsNoGeometry) {
  const Value cases[] = {
      Value(Document{{"type", Value("Point")}}),  // no coordinates
      geojson("LineString", arr({pos(0, 0), Value(1.0)})),
      geojson("LineString", pos(0, 0)),              // a position, not a list
      geojson("MultiPoint", arr({arr({pos(0, 0)})})),  // one level too deep
      geojson("Polygon", Value(Array{})),               // no exterior ring
      geojson("Polygon", coords({{0, 0}, {1, 0}, {1, 1}})),  // one level too shallow
      geojson("Polygon", arr({coords({{0, 0}, {1, 0}, {1, 1}}), Value("hole")})),
      geojson("MultiLineString", arr({coords({{0, 0}}), Value(5)})),
      geojson("MultiPolygon", arr({coords({{0, 0}, {1, 0}, {1, 1}})})),
      geojson("Circle", pos(0, 0)),
  };
  // v refers to the array element itself, so the pointer difference is its index.
  for (const Value& v : cases) EXPECT_FALSE(parse_geometry(v)) << "case " << (&v - cases);
}

TEST(Geometry, PolygonRingsAreClosed) {
  // The exterior is open and the hole is closed, so closing is checked ring by ring: the first
  // gains a point, the second keeps its four.
  auto open = parse_polygon_coords(
      arr({coords({{0, 0}, {4, 0}, {4, 4}}), coords({{1, 1}, {2, 1}, {2, 2}, {1, 1}})}));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->exterior, (GeoCoords{{0, 0}, {4, 0}, {4, 4}, {0, 0}}));
  EXPECT_EQ(open->interiors.at(0).size(), 4U);

  // A ring without positions is accepted and stays empty, since it has no first point to repeat.
  // Having no ring at all is what gets refused.
  auto empty = parse_polygon_coords(arr({Value(Array{})}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->exterior.empty());

  // NaN differs from itself, so such a ring always gets its first point again.
  auto nan = parse_polygon_coords(arr({coords({{kNaN, 0}, {1, 0}, {kNaN, 0}})}));
  ASSERT_TRUE(nan);
  // Three positions are given, and although the first and last look alike they compare unequal, so
  // a fourth is added.
  EXPECT_EQ(nan->exterior.size(), 4U);
}

// The result is a variant of Geometry, FlatCircle and SphereCircle. Boxes and polygons come back
// as a GeoPolygon inside Geometry, hence the nested std::get calls.
TEST(Geometry, LegacyShapeOrderAndForms) {
  // "$geometry" holding a non-document is passed over in favour of "$box".
  auto box = parse_legacy_shape(
      Document{{"$geometry", Value(5)}, {"$box", arr({pos(10, 10), pos(0, 0)})}});
  ASSERT_TRUE(box);
  const auto& ring = std::get<GeoPolygon>(std::get<Geometry>(*box)).exterior;
  // The corners were given in reverse, (10, 10) then (0, 0). Taking the minimum and maximum on
  // each axis makes the ring start at the low corner and close there.
  EXPECT_EQ(ring, (GeoCoords{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));

  // A "$geometry" document decides even when it is not a geometry.
  EXPECT_FALSE(parse_legacy_shape(Document{{"$geometry", Value(Document{})},
                                           {"$box", arr({pos(0, 0), pos(1, 1)})}}));
  // "$box" is read before "$center", whatever the stored order.
  auto first = parse_legacy_shape(
      Document{{"$center", arr({pos(0, 0), Value(1.0)})}, {"$box", arr({pos(0, 0), pos(1, 1)})}});
  ASSERT_TRUE(first);
  // A Geometry means the box won; the circle would have given a FlatCircle.
  EXPECT_TRUE(std::holds_alternative<Geometry>(*first));

  // min/max of a NaN and a number take the number.
  auto nan_box = parse_legacy_shape(Document{{"$box", arr({pos(kNaN, 0), pos(3, 4)})}});
  ASSERT_TRUE(nan_box);
  // x is 3 for both the minimum and the maximum, so the box has no width, yet parsing still
  // accepts it.
  EXPECT_EQ(std::get<GeoPolygon>(std::get<Geometry>(*nan_box)).exterior.front(), (GeoPoint{3, 0}));

  auto circle = parse_legacy_shape(Document{{"$center", arr({pos(1, 2), Value(std::int32_t{3})})}});
  ASSERT_TRUE(circle);
  // An int32 radius is read as a number like a double.
  EXPECT_EQ(std::get<FlatCircle>(*circle).radius, 3);
  auto sphere = parse_legacy_shape(Document{{"$centerSphere", arr({pos(1, 2), Value(0.5)})}});
  ASSERT_TRUE(sphere);
  // The radius stays as given and is not turned into meters.
  EXPECT_EQ(std::get<SphereCircle>(*sphere).radius, 0.5);

  auto polygon = parse_legacy_shape(Document{{"$polygon", coords({{0, 0}, {1, 0}, {1, 1}})}});
  ASSERT_TRUE(polygon);
  // The three positions given plus the closing one.
  EXPECT_EQ(std::get<GeoPolygon>(std::get<Geometry>(*polygon)).exterior.size(), 4U);

  // A box needs exactly two positions, a polygon at least three, and a circle a center and a
  // radius that is neither negative nor NaN. A lone "$geometry" that is not a document leaves no
  // shape to fall back on, and neither does an empty document.
  const Document refused[] = {
      {{"$box", arr({pos(0, 0)})}},
      {{"$box", arr({pos(0, 0), pos(1, 1), pos(2, 2)})}},
      {{"$polygon", coords({{0, 0}, {1, 1}})}},
      {{"$polygon", arr({pos(0, 0), pos(1, 1), Value("x")})}},
      {{"$center", arr({pos(0, 0), Value(-1.0)})}},
      {{"$center", arr({pos(0, 0), Value(kNaN)})}},
      {{"$center", arr({pos(0, 0)})}},
      {{"$centerSphere", arr({Value(0.0), Value(1.0)})}},
      {{"$centerSphere", arr({pos(0, 0), Value("1")})}},
      {{"$geometry", Value(5)}},
      {{"$near", pos(0, 0)}},
      {},
  };
  for (const Document& d : refused) EXPECT_FALSE(parse_legacy_shape(d)) << "case " << (&d - refused);
}

TEST(Geometry, HaversineUsesTheEarthRadius) {
  // The start point is fixed once and each call gives the other end.
  const HaversineFrom origin(GeoPoint{0, 0});
  // One degree of longitude on the equator.
  EXPECT_NEAR(origin.meters(GeoPoint{1, 0}), kEarthRadiusMeters * kDegreesToRadians, 1e-6);
  // Half a degree is about 0.0087266 radians, times the Earth radius in meters.
  EXPECT_NEAR(origin.meters(GeoPoint{0.5, 0}), 55659.5, 0.1);
  // The opposite side of the globe is half a circle away, the largest distance there is.
  EXPECT_DOUBLE_EQ(origin.radians(GeoPoint{180, 0}), M_PI);
  EXPECT_EQ(origin.radians(GeoPoint{0, 0}), 0);
  EXPECT_TRUE(std::isnan(origin.radians(GeoPoint{kNaN, 0})));
  // The sine and cosine of infinity are NaN, so an infinite coordinate ends up like a NaN one, not
  // as an infinite distance.
  EXPECT_TRUE(std::isnan(origin.radians(GeoPoint{kInf, 0})));
}

TEST(Geometry, BoundsAndCoordinates) {
  auto g = parse_geometry(geojson("Polygon", arr({coords({{-1, 2}, {3, -4}, {5, 6}})})));
  ASSERT_TRUE(g);
  // Each axis is taken on its own: x runs from -1 to 5 and y from -4 to 6, so the corners need not
  // be points of the ring.
  EXPECT_EQ(bounding_rect(*g), (GeoRect{-1, -4, 5, 6}));
  int count = 0;
  // The comma expression counts and then returns true, which lets the visit go on to the next
  // coordinate.
  for_each_coord(*g, [&](const GeoPoint&) { return ++count, true; });
  EXPECT_EQ(count, 4);  // the closing coordinate counts too
  // Without coordinates there is no rectangle, rather than one at zero.
  EXPECT_FALSE(bounding_rect(Geometry{GeoMultiPoint{}}));
}

}  // namespace
}  // namespace orvandel::core

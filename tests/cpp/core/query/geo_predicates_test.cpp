/*
 * Checks the proximity, containment and intersection matchers against stored values. Table rows go
 * through one parameterised test, which wraps the row's stored value in a one-element PathValues
 * and lets run choose the matcher. The rows tell apart three answers: a match, a plain non-match,
 * and Unsupported for an operand or a stored shape the matcher declines to judge. The separate
 * tests at the end cover what a row cannot express: several candidates in order, null candidates,
 * and how a distance argument is read before a matcher uses it.
 */
#include "core/query/geo_predicates.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/core/query/geo_values.hpp"
#include "tests/cpp/core/query/test_support.hpp"

namespace orvandel::core {
namespace {

using namespace geo_test;

// Near and NearSphere both end in match_near and differ only in its last flag; the other two have
// a matcher each.
enum class Op { Near, NearSphere, Within, Intersects };

// Rows fill this aggregate by position, so the field order is part of the table. The two optional
// bounds come last and default to none, which is why a row with only a minimum has to write
// std::nullopt for the maximum first.
struct GeoCase {
  // Becomes the test's name suffix, so it must be unique in the table and keep to letters, digits
  // and underscores.
  const char* name;
  Op op;
  Value operand;
  Value stored;
  // Unsupported is an answer of its own: a row that expects N fails if the matcher refuses, and
  // the other way round.
  MatchResult expected;
  // A bound given next to the operator instead of inside its operand. It reaches match_near only,
  // so setting it on a Within or Intersects row has no effect. It is held as a Value, not a
  // double, so that rows can pass a string or a bool and expect a refusal. A GeoJSON operand
  // refuses even a numeric bound here, since it carries its own.
  std::optional<Value> max_beside = std::nullopt;
  std::optional<Value> min_beside = std::nullopt;
};

// A null max or min means that no bound stands beside the operator, which differs from a bound of
// the wrong type.
MatchResult run(Op op, const PathValues& path_values, const Value& operand, const Value* max,
                const Value* min) {
  switch (op) {
    // The flag matters for a legacy pair only: false measures flat distance in coordinate units,
    // so (0, 0) to (1, 1) is about 1.41 and fails a maximum of 1.
    case Op::Near:
      return match_near(path_values, operand, max, min, false);
    // With true, a legacy pair is measured in radians: 0.5 degrees is about 0.0087 and passes a
    // maximum of 0.01, while 1 degree is about 0.0175 and fails.
    case Op::NearSphere:
      return match_near(path_values, operand, max, min, true);
    // A point on the edge of a box is not within it, but a point exactly at a circle's radius is.
    // NaN differs too: a circle compares distances and answers N, while a box shape answers
    // Unsupported for the same stored point.
    case Op::Within:
      return match_geo_within(path_values, operand);
    // Unlike containment, touching the boundary is enough here. The operand must have a
    // "$geometry" key, so a lone "$box" is Unsupported. Once the key is there but holds a
    // non-document, the "$box" beside it is used. Circles are refused.
    case Op::Intersects:
      return match_geo_intersects(path_values, operand);
  }
  // Each enumerator returns inside the switch, so only a value outside the enum gets here; the
  // line gives the function a result on that path too.
  return MatchResult::Unsupported;
}

class GeoOperators : public ::testing::TestWithParam<GeoCase> {};

// PathValues holds pointers, so the candidate must outlive the call. The parameter object does,
// because c is a reference to it and not to a temporary copy.
TEST_P(GeoOperators, AgainstOneCandidate) {
  const GeoCase& c = GetParam();
  PathValues path_values{&c.stored};
  // Dereferencing and taking the address again gives a pointer to the Value inside the optional,
  // or null when the row has no bound.
  const Value* max = c.max_beside ? &*c.max_beside : nullptr;
  const Value* min = c.min_beside ? &*c.min_beside : nullptr;
  EXPECT_EQ(run(c.op, path_values, c.operand, max, min), c.expected);
}

using testing::M;
using testing::N;
using testing::U;

Value near_point(double x, double y, std::optional<double> max = std::nullopt) {
  Document d{{"$geometry", geojson("Point", pos(x, y))}};
  if (max) d.append("$maxDistance", Value(*max));
  return Value(std::move(d));
}

// Takes two opposite corners. Equal x values, as in (0, 0) and (0, 10), collapse the box to a
// line, and the table expects Unsupported for that, not an empty match.
Value box(double x1, double y1, double x2, double y2) {
  return doc1("$box", arr({pos(x1, y1), pos(x2, y2)}));
}

// The ring is left open on purpose of brevity: the parser repeats the first corner to close it.
// The extra arr level is needed because a Polygon holds a list of rings, not a list of positions.
Value square_polygon(double lo, double hi) {
  return doc1("$geometry",
              geojson("Polygon", arr({coords({{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}})})));
}

// A ring crossing itself (a bow tie): GEOS builds it but calls it invalid.
Value bow_tie() {
  return geojson("Polygon", arr({coords({{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}})}));
}

// Neighbouring rows mostly change one input, so a failing name points at one rule. For example, a
// third element of 2 lets a point 1.5 away match, but a maximum of 1 beside the operator replaces
// it and the same point fails. NaN distances depend on the bound: they pass a maximum and the
// spherical minimum, yet fail the flat minimum. A stored value without geometry answers N even
// when the query shape is invalid, because the shape is then not used.
INSTANTIATE_TEST_SUITE_P(
    Geo, GeoOperators,
    ::testing::Values(
        // $near, legacy pair: flat distance in coordinate units.
        GeoCase{"near_flat_on_bound", Op::Near, pos(0, 0), pos(1, 0), M, Value(1)},
        GeoCase{"near_flat_xy_doc", Op::Near, pos(0, 0),
                Value(Document{{"x", Value(0.5)}, {"y", Value(0.5)}}), M, Value(1)},
        GeoCase{"near_flat_too_far", Op::Near, pos(0, 0), pos(1, 1), N, Value(1)},
        GeoCase{"near_beside_replaces_third", Op::Near, arr({Value(0), Value(0), Value(2)}),
                pos(1.5, 0), N, Value(1)},
        GeoCase{"near_third_is_max", Op::Near, arr({Value(0), Value(0), Value(2)}), pos(1.5, 0),
                M},
        GeoCase{"near_min_excludes", Op::Near, pos(0, 0), pos(0.5, 0), N, std::nullopt,
                Value(1)},
        GeoCase{"near_nan_passes_max", Op::Near, pos(0, 0), pos(kNaN, 0), M, Value(1)},
        GeoCase{"near_nan_fails_flat_min", Op::Near, pos(0, 0), pos(kNaN, 0), N, std::nullopt,
                Value(0)},
        GeoCase{"near_no_bounds_any_point", Op::Near, pos(0, 0), pos(1e6, 1e6), M},
        GeoCase{"near_skips_non_point", Op::Near, pos(0, 0),
                geojson("LineString", coords({{0, 0}, {1, 1}})), N},
        GeoCase{"near_altitude_no_geometry", Op::Near, pos(0, 0),
                arr({Value(1.0), Value(2.0), Value(3.0)}), N},
        // $nearSphere, legacy pair: radians.
        GeoCase{"near_sphere_radians_in", Op::NearSphere, pos(0, 0), pos(0.5, 0), M,
                Value(0.01)},
        GeoCase{"near_sphere_radians_out", Op::NearSphere, pos(0, 0), pos(1, 0), N,
                Value(0.01)},
        GeoCase{"near_sphere_nan_passes_min", Op::NearSphere, pos(0, 0), pos(kNaN, 0), M,
                std::nullopt, Value(0.5)},
        // GeoJSON form: meters, for both operators.
        GeoCase{"near_geojson_meters_in", Op::Near, near_point(0, 0, 1000), pos(0.005, 0), M},
        GeoCase{"near_geojson_meters_out", Op::Near, near_point(0, 0, 1000), pos(0.01, 0), N},
        GeoCase{"near_sphere_geojson_meters", Op::NearSphere, near_point(0, 0, 1000),
                pos(0.01, 0), N},
        GeoCase{"near_geojson_min", Op::Near,
                Value(Document{{"$geometry", geojson("Point", pos(0, 0))},
                               {"$minDistance", Value(std::int64_t{2000})}}),
                pos(0.01, 0), N},
        GeoCase{"near_geojson_no_geometry_stored", Op::NearSphere, near_point(0, 0),
                geojson("Point", arr({Value(1.0), Value(2.0), Value(3.0)})), N},
        // $near unsupported forms.
        GeoCase{"near_string_operand", Op::Near, Value("0,0"), pos(0, 0), U},
        GeoCase{"near_one_element", Op::Near, arr({Value(0)}), pos(0, 0), U},
        GeoCase{"near_four_elements", Op::Near, arr({Value(0), Value(0), Value(1), Value(1)}),
                pos(0, 0), U},
        GeoCase{"near_string_coordinate", Op::Near, arr({Value(0), Value("0")}), pos(0, 0), U},
        GeoCase{"near_string_third", Op::Near, arr({Value(0), Value(0), Value("1")}),
                pos(0, 0), U},
        GeoCase{"near_string_max_beside", Op::Near, pos(0, 0), pos(0, 0), U, Value("1")},
        GeoCase{"near_string_min_beside", Op::Near, pos(0, 0), pos(0, 0), U, std::nullopt,
                Value(true)},
        GeoCase{"near_doc_without_geometry", Op::Near, doc1("$maxDistance", Value(1)),
                pos(0, 0), U},
        GeoCase{"near_geometry_not_doc", Op::Near, doc1("$geometry", pos(0, 0)), pos(0, 0), U},
        GeoCase{"near_geometry_not_point", Op::Near,
                doc1("$geometry", geojson("LineString", coords({{0, 0}, {1, 1}}))), pos(0, 0),
                U},
        GeoCase{"near_geometry_bad_coords", Op::Near,
                doc1("$geometry", geojson("Point", arr({Value(0)}))), pos(0, 0), U},
        GeoCase{"near_inner_max_string", Op::Near,
                Value(Document{{"$geometry", geojson("Point", pos(0, 0))},
                               {"$maxDistance", Value("10")}}),
                pos(0, 0), U},
        GeoCase{"near_geojson_bound_beside", Op::Near, near_point(0, 0), pos(0, 0), U,
                Value(1000)},
        // $geoWithin.
        GeoCase{"within_box_inside", Op::Within, box(0, 0, 10, 10), pos(5, 5), M},
        GeoCase{"within_box_boundary", Op::Within, box(0, 0, 10, 10), pos(0, 5), N},
        GeoCase{"within_box_line", Op::Within, box(0, 0, 10, 10),
                geojson("LineString", coords({{1, 1}, {9, 9}})), M},
        GeoCase{"within_box_line_leaving", Op::Within, box(0, 0, 10, 10),
                geojson("LineString", coords({{1, 1}, {11, 9}})), N},
        GeoCase{"within_polygon_geometry", Op::Within, square_polygon(0, 4),
                geojson("Polygon", arr({coords({{1, 1}, {2, 1}, {2, 2}})})), M},
        GeoCase{"within_legacy_polygon", Op::Within,
                doc1("$polygon", coords({{0, 0}, {4, 0}, {0, 4}})), pos(1, 1), M},
        GeoCase{"within_center_on_bound", Op::Within, doc1("$center", arr({pos(0, 0), Value(1)})),
                pos(1, 0), M},
        GeoCase{"within_center_outside", Op::Within,
                doc1("$center", arr({pos(0, 0), Value(1)})), pos(1, 0.1), N},
        GeoCase{"within_center_every_coord", Op::Within,
                doc1("$center", arr({pos(0, 0), Value(1)})),
                geojson("LineString", coords({{0, 0}, {0.5, 0}, {2, 0}})), N},
        GeoCase{"within_center_empty_geometry", Op::Within,
                doc1("$center", arr({pos(0, 0), Value(1)})),
                geojson("MultiPoint", Value(Array{})), M},
        GeoCase{"within_center_nan", Op::Within, doc1("$center", arr({pos(0, 0), Value(1)})),
                pos(kNaN, 0), N},
        GeoCase{"within_center_sphere", Op::Within,
                doc1("$centerSphere", arr({pos(0, 0), Value(0.01)})), pos(0.5, 0), M},
        GeoCase{"within_center_sphere_out", Op::Within,
                doc1("$centerSphere", arr({pos(0, 0), Value(0.01)})), pos(1, 0), N},
        GeoCase{"within_center_sphere_inf", Op::Within,
                doc1("$centerSphere", arr({pos(0, 0), Value(10.0)})), pos(kInf, 0), N},
        GeoCase{"within_empty_line_not_within_polygon", Op::Within, box(0, 0, 1, 1),
                geojson("LineString", Value(Array{})), N},
        GeoCase{"within_not_document", Op::Within, arr({pos(0, 0), pos(1, 1)}), pos(0, 0), U},
        GeoCase{"within_no_shape", Op::Within, doc1("$near", pos(0, 0)), pos(0, 0), U},
        GeoCase{"within_bad_box", Op::Within, doc1("$box", arr({pos(0, 0)})), pos(0, 0), U},
        // Shapes GEOS cannot build, judges invalid, or must not see.
        GeoCase{"within_self_crossing_shape", Op::Within, doc1("$geometry", bow_tie()),
                pos(1, 0.5), U},
        GeoCase{"within_self_crossing_stored", Op::Within, box(-5, -5, 5, 5), bow_tie(), U},
        GeoCase{"within_one_point_line_stored", Op::Within, box(-5, -5, 5, 5),
                geojson("LineString", coords({{1, 1}})), U},
        GeoCase{"within_short_ring_stored", Op::Within, box(-5, -5, 5, 5),
                geojson("Polygon", arr({coords({{0, 0}, {1, 1}})})), U},
        GeoCase{"within_nan_stored", Op::Within, box(-5, -5, 5, 5), pos(kNaN, 0), U},
        GeoCase{"within_inf_stored", Op::Within, box(-5, -5, 5, 5),
                geojson("LineString", coords({{0, 0}, {kInf, 0}})), U},
        GeoCase{"within_nan_polygon_shape", Op::Within,
                doc1("$polygon", coords({{0, 0}, {kNaN, 0}, {0, 4}})), pos(1, 1), U},
        GeoCase{"within_collapsed_box", Op::Within, box(0, 0, 0, 10), pos(0, 5), U},
        GeoCase{"within_shape_unused_without_geometry", Op::Within, doc1("$geometry", bow_tie()),
                Value("no geometry"), N},
        // $geoIntersects.
        GeoCase{"intersects_boundary_point", Op::Intersects, square_polygon(0, 4), pos(0, 2), M},
        GeoCase{"intersects_crossing_line", Op::Intersects, square_polygon(0, 4),
                geojson("LineString", coords({{-1, 2}, {5, 2}})), M},
        GeoCase{"intersects_disjoint", Op::Intersects, square_polygon(0, 4), pos(5, 5), N},
        GeoCase{"intersects_multipolygon", Op::Intersects, square_polygon(0, 4),
                geojson("MultiPolygon",
                        arr({arr({coords({{10, 10}, {11, 10}, {11, 11}})}),
                             arr({coords({{3, 3}, {5, 3}, {5, 5}})})})),
                M},
        GeoCase{"intersects_multiline", Op::Intersects, square_polygon(0, 4),
                geojson("MultiLineString", arr({coords({{9, 9}, {8, 8}}), coords({{1, 1}, {2, 2}})})),
                M},
        GeoCase{"intersects_circle", Op::Intersects, doc1("$center", arr({pos(0, 0), Value(1)})),
                pos(0, 0), U},
        GeoCase{"intersects_needs_geometry_key", Op::Intersects, box(0, 0, 4, 4), pos(1, 1), U},
        GeoCase{"intersects_box_after_non_doc_geometry", Op::Intersects,
                Value(Document{{"$geometry", Value(1)}, {"$box", arr({pos(0, 0), pos(4, 4)})}}),
                pos(1, 1), M},
        GeoCase{"intersects_bad_geometry", Op::Intersects,
                doc1("$geometry", geojson("Point", arr({}))), pos(1, 1), U},
        GeoCase{"intersects_one_point_line_shape", Op::Intersects,
                doc1("$geometry", geojson("LineString", coords({{1, 1}}))), pos(1, 1), U},
        GeoCase{"intersects_not_document", Op::Intersects, Value(5), pos(1, 1), U}),
    [](const auto& info) { return std::string(info.param.name); });

// Null entries are skipped and an empty candidate list is a non-match, not a refusal.
TEST(GeoOperators, CandidatesInOrder) {
  // About 70.7 from the origin, well past the limit of 1, while the next point is about 0.71 away
  // and inside it.
  const Value far = pos(50, 50);
  const Value near = pos(0.5, 0.5);
  // A line of one point parses as a geometry but cannot be built, so it yields Unsupported when a
  // matcher reaches it.
  const Value bad = geojson("LineString", coords({{1, 1}}));
  const Value limit(1);
  EXPECT_EQ(match_near(PathValues{}, pos(0, 0), nullptr, nullptr, false), N);
  // The far point is a non-match, which does not decide, so the search moves on and the last
  // candidate matches.
  EXPECT_EQ(match_near(PathValues{nullptr, &far, &near}, pos(0, 0), &limit, nullptr, false), M);
  EXPECT_EQ(match_near(PathValues{nullptr, &far}, pos(0, 0), &limit, nullptr, false), N);
  // The first candidate that decides ends the search, an unusable one too.
  const Value shape = box(0, 0, 4, 4);
  // The same two candidates in both orders: the match hides the bad line when it comes first, and
  // the bad line hides the match when it does.
  EXPECT_EQ(match_geo_within(PathValues{&near, &bad}, shape), M);
  EXPECT_EQ(match_geo_within(PathValues{&bad, &near}, shape), U);
  EXPECT_EQ(match_geo_within(PathValues{nullptr}, shape), N);
}

// An absent bound is supported and has no value, whereas a bound of the wrong type is not
// supported. Callers need both fields to tell these apart.
TEST(GeoOperators, DistanceArgument) {
  EXPECT_TRUE(optional_distance_arg(nullptr).supported);
  EXPECT_FALSE(optional_distance_arg(nullptr).value);
  // Stored as an integer to show that the result is widened to a double.
  const Value five(std::int32_t{5});
  EXPECT_EQ(optional_distance_arg(&five).value, 5.0);
  const Value text("5");
  EXPECT_FALSE(optional_distance_arg(&text).supported);
}

}  // namespace
}  // namespace orvandel::core

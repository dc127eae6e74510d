// Geospatial candidate routes: which filters take them, which index they
// name, and, over generated locations and shapes, that every document the
// matcher accepts is among the candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <unordered_set>

#include "core/bson/text.hpp"
#include "core/query/matcher.hpp"
#include "storage/index/geo_keys.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/query/candidates.hpp"
#include "storage/query/explain.hpp"
#include "storage/query/geo_route.hpp"
#include "tests/cpp/core/query/geo_values.hpp"
#include "tests/cpp/storage/index/index_fixture.hpp"

namespace orvandel::storage {
namespace {

using namespace core::geo_test;
using core::Array;
using core::Document;
using core::Value;

// Checks that an index route for $geoWithin is chosen only for filters it can serve, that the plan
// reports the right index, and that its candidates leave out no match. The table-driven cases and
// the plan tests work on hand-built specs without storage. The randomised test generates locations
// and shapes, files index entries for several geo indexes, runs each plan, and uses the matcher as
// the authority on what has to be found. Candidates may include documents that do not match, so
// only missing ones count as failures.
Value box(double x1, double y1, double x2, double y2) {
  return doc1("$box", arr({pos(x1, y1), pos(x2, y2)}));
}
Value within(Value shape) { return doc1("$geoWithin", std::move(shape)); }

IndexSpec spec(std::string name, Document key, Document options = {}) {
  return IndexSpec{std::move(name), std::move(key), std::move(options)};
}

// One filter and whether it should get a route. The name becomes part of the gtest name, so it
// must be unique and use only letters, digits and underscores.
struct ShapeCase {
  const char* name;
  Document filter;
  bool routed;
};

class GeoWithinShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(GeoWithinShape, TakesTheRouteOnlyForOneOperatorPredicate) {
  // In the cases, loc has a planar index and pt a spherical one, so the same shape can be routed
  // on one field and refused on the other.
  const std::vector<IndexSpec> specs = {spec("g", {{"loc", Value("2d")}}),
                                        spec("s", {{"pt", Value("2dsphere")}})};
  EXPECT_EQ(geo_within_route(specs, GetParam().filter).has_value(), GetParam().routed);
}

// The box from longitude 170 to 190 shows the difference: it is routed on loc, where coordinates
// are planar, and refused on pt. A $centerSphere at longitude 179 with radius 0.1 radians, about
// 5.7 degrees, also passes 180 but is still routed on pt.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeoWithinShape,
    ::testing::Values(
        ShapeCase{"box", {{"loc", within(box(0, 0, 1, 1))}}, true},
        ShapeCase{"with_other_operator",
                  {{"loc", Value(Document{{"$exists", Value(true)},
                                          {"$geoWithin", box(0, 0, 1, 1)}})}},
                  true},
        ShapeCase{"sphere_polygon",
                  {{"pt", within(doc1("$polygon", coords({{0, 0}, {3, 0}, {1, 2}})))}}, true},
        ShapeCase{"two_fields", {{"loc", within(box(0, 0, 1, 1))}, {"a", Value(1)}}, false},
        ShapeCase{"operand_not_document", {{"loc", doc1("$geoWithin", Value(5))}}, false},
        ShapeCase{"near", {{"loc", doc1("$near", pos(0, 0))}}, false},
        ShapeCase{"intersects",
                  {{"pt", doc1("$geoIntersects", doc1("$geometry", geojson("Point", pos(1, 1))))}},
                  false},
        // A field that is no operator makes the predicate an equality.
        ShapeCase{"equality_document",
                  {{"loc", Value(Document{{"$geoWithin", box(0, 0, 1, 1)}, {"x", Value(1)}})}},
                  false},
        ShapeCase{"no_index_on_field", {{"other", within(box(0, 0, 1, 1))}}, false},
        ShapeCase{"unreadable_shape", {{"loc", within(doc1("$box", Value(1)))}}, false},
        ShapeCase{"sphere_box_off_the_globe", {{"pt", within(box(170, 0, 190, 10))}}, false},
        ShapeCase{"sphere_center_sphere",
                  {{"pt", within(doc1("$centerSphere", arr({pos(179, 0), Value(0.1)})))}}, true},
        ShapeCase{"2d_center_sphere",
                  {{"loc", within(doc1("$centerSphere", arr({pos(0, 0), Value(0.1)})))}}, true},
        ShapeCase{"2d_box_off_the_globe", {{"loc", within(box(170, 0, 190, 10))}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeoRoutePlan, NamesTheFirstIndexAndAOneFieldPattern) {
  // The order of the specs matters: a_geo and b_geo can both serve loc and the first one wins,
  // while "mixed" stands before z_sphere and still has to be passed over.
  const std::vector<IndexSpec> specs = {
      spec("a_geo", {{"loc", Value("2d")}, {"cat", Value(1)}}),
      spec("b_geo", {{"loc", Value("2d")}}),
      spec("mixed", {{"pt", Value("2dsphere")}, {"other", Value("2d")}}),
      spec("z_sphere", {{"pt", Value("2dsphere")}})};
  const Document by_2d = {{"loc", within(box(0, 0, 1, 1))}};
  auto plan = plan_candidates(specs, by_2d, false);
  ASSERT_TRUE(plan);
  const QueryPlan reported = query_plan_of(*plan);
  EXPECT_FALSE(reported.collscan);
  EXPECT_EQ(reported.index_name, "a_geo");
  // The reported pattern holds just the geo field, although a_geo also has cat in its key.
  EXPECT_EQ(reported.key_pattern, (Document{{"loc", Value("2d")}}));
  EXPECT_EQ(reported.direction, "forward");
  // "mixed" files 2d keys under its 2d field, so its 2dsphere field is not
  // looked up there.
  auto sphere = plan_candidates(specs, {{"pt", within(box(0, 0, 1, 1))}}, false);
  ASSERT_TRUE(sphere);
  EXPECT_EQ(query_plan_of(*sphere).index_name, "z_sphere");
  EXPECT_EQ(query_plan_of(*sphere).key_pattern, (Document{{"pt", Value("2dsphere")}}));
  // $near gets no geo route, but planning still succeeds and falls back to a collection scan.
  auto near = plan_candidates(specs, {{"loc", doc1("$near", pos(0, 0))}}, false);
  ASSERT_TRUE(near);
  EXPECT_TRUE(query_plan_of(*near).collscan);
}

TEST(GeoRoutePlan, TwoDRangeIsTheBoxCornersPlusTheCatchAll) {
  // Two bits per axis over 0 to 4 give four cells of width 1 on each axis, small enough to work
  // out by hand. The corner (1.5, 0.5) lies in cell (1, 0) and (2.5, 3.5) in cell (2, 3).
  const std::vector<IndexSpec> specs = {
      spec("g", {{"loc", Value("2d")}}, {{"bits", Value(2)}, {"min", Value(0)}, {"max", Value(4)}})};
  auto plan = geo_within_route(specs, {{"loc", within(box(1.5, 0.5, 2.5, 3.5))}});
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->scans.size(), 2U);
  // The range is a superset of the box. Key 5, for example, is cell (3, 0), which lies between 1
  // and 14 but to the right of the box, so candidates still have to go through the matcher.
  const auto& range = std::get<RangeScan>(plan->scans[0]).bounds;
  // (1, 0) interleaves to 1, (2, 3) to 4 + 2 + 8 = 14.
  EXPECT_EQ(range.lower, geo_key_bytes(1));
  EXPECT_EQ(range.upper, geo_key_bytes(14));
  EXPECT_TRUE(range.lower_inclusive && range.upper_inclusive);
  EXPECT_EQ(std::get<KeyScan>(plan->scans[1]).key, "");
}

// ---- randomised: every match is a candidate ----

class GeoGenerator {
 public:
  // The seed is given by the caller and all draws go through the one engine, so adding or removing
  // a draw changes everything generated after it.
  explicit GeoGenerator(unsigned seed) : rng_(seed) {}

  double coord(double range) {
    // One draw in ten takes an edge value such as zero, the limit itself or a tiny offset, one
    // reaches 1.3 times the range (234 for longitude), and one is a whole number that may fall on
    // a cell border. The rest are plain uniform values.
    switch (pick(10)) {
      case 0: return std::vector<double>{0, range, -range, 1e-9, -1e-9}[pick(5)];
      case 1: return real(-range * 1.3, range * 1.3);  // sometimes off the globe
      case 2: return std::round(real(-range, range));
      default: return real(-range, range);
    }
  }
  Value point() { return pos(coord(180), coord(90)); }
  // Points cluster near a few places so that shapes catch some.
  Value near_point(double cx, double cy, double spread) {
    return pos(cx + real(-spread, spread), cy + real(-spread, spread));
  }

  Value location() {
    // Eight of fourteen draws give special forms: GeoJSON types, a lng/lat document, an empty
    // MultiPoint, a NaN coordinate, a string and an array of points. The other six give points
    // near a centre, without which few shapes would catch anything.
    switch (pick(14)) {
      case 0: return geojson("Point", point());
      case 1: return Value(Document{{"lng", Value(coord(180))}, {"lat", Value(coord(90))}});
      case 2: return geojson("LineString", arr({point(), point()}));
      case 3: {
        const double x = coord(170), y = coord(80), d = real(0.01, 10);
        // A right triangle whose first point is repeated at the end, since a GeoJSON ring has to
        // be closed.
        return geojson("Polygon", arr({coords({{x, y}, {x + d, y}, {x + d, y + d}, {x, y}})}));
      }
      case 4: return geojson("MultiPoint", pick(2) ? arr({}) : arr({point(), point()}));
      case 5: return pos(kNaN, coord(90));
      case 6: return Value("not a place");
      case 7: return arr({point(), point()});
      default: {
        const auto& c = centres()[pick(centres().size())];
        return near_point(c.first, c.second, pick(2) ? 0.5 : 20);
      }
    }
  }

  Document document() {
    Document d;
    if (pick(8) != 0) d.append("loc", location());
    // The field a is an array of zero to two subdocuments, a single subdocument or absent, each
    // about a third of the time. This makes the path a.loc yield several, one or no locations.
    if (pick(3) == 0) {
      Array items;
      for (std::size_t i = 0, n = pick(3); i < n; ++i) items.push_back(doc1("loc", location()));
      d.append("a", Value(std::move(items)));
    } else if (pick(2) == 0) {
      d.append("a", doc1("loc", location()));
    }
    return d;
  }

  Value shape() {
    const auto& c = centres()[pick(centres().size())];
    // Sizes run from less than a degree to 60, so shapes range from smaller than a cluster to a
    // large part of the globe. The shift below stays within the size, which keeps the centre
    // inside or close to the shape.
    const double s = std::vector<double>{0.3, 2, 15, 60}[pick(4)];
    const double x = c.first + real(-s, s), y = c.second + real(-s / 2, s / 2);
    switch (pick(6)) {
      case 0: return box(x - s, y - s / 2, x + s, y + s / 2);
      case 1: return doc1("$polygon", coords({{x - s, y - s}, {x + s, y - s}, {x, y + s}}));
      case 2: return doc1("$center", arr({pos(x, y), Value(s)}));
      // The radius of $centerSphere is in radians, so s / 60 gives 0.005 to 1. The default case
      // divides by 10 and reaches 6, more than pi, which covers the whole sphere.
      case 3: return doc1("$centerSphere", arr({pos(x, y), Value(s / 60)}));
      case 4:
        return doc1("$geometry",
                    geojson("Polygon", arr({coords({{x - s, y - s / 2}, {x + s, y - s / 2},
                                                    {x + s, y + s / 2}, {x - s, y - s / 2}})})));
      default: return doc1("$centerSphere", arr({pos(x, y), Value(s / 10)}));
    }
  }

 private:
  static const std::vector<std::pair<double, double>>& centres() {
    // The places sit where coordinates are awkward: the origin, both sides of the 180 degree line
    // and close to each pole, plus two ordinary spots.
    static const std::vector<std::pair<double, double>> c = {
        {0, 0}, {179.8, 0}, {-179.8, 5}, {10, 89.7}, {-30, -89.5}, {45, 45}, {-100, 30}};
    return c;
  }
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  std::mt19937 rng_;
};

class GeoDifferential : public testing::IndexTablesTest {};

TEST_F(GeoDifferential, EveryMatchIsACandidate) {
  GeoGenerator gen(20261216);
  std::vector<Document> docs;
  for (int i = 0; i < 400; ++i) docs.push_back(gen.document());
  const std::vector<std::pair<std::string, Document>> indexes = {
      {"loc", {{"loc", Value("2d")}}},
      {"loc", {{"loc", Value("2dsphere")}}},
      {"a.loc", {{"a.loc", Value("2d")}}},
      {"a.loc", {{"a.loc", Value("2dsphere")}}},
      {"loc", {{"loc", Value("2d")}, {"x", Value(1)}}},
  };
  // Options pair with the indexes above by position. The last index covers only -50 to 60 with
  // five bits, so cells are 110 / 32 = 3.4375 wide and many generated locations lie outside its
  // bounds.
  const std::vector<Document> options = {{},
                                         {},
                                         {},
                                         {},
                                         {{"bits", Value(5)}, {"min", Value(-50)}, {"max", Value(60)}}};
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const std::string coll = "c" + std::to_string(k);
    add_index("db", coll, "i", indexes[k].second, options[k]);
    const auto specs = write_specs("db", coll);
    // Only index entries are written, no document rows. The RecordId is the position plus one,
    // which lets the check below go from a document back to its id.
    for (std::size_t r = 0; r < docs.size(); ++r) {
      DocumentKeys keys(docs[r], specs);
      ASSERT_TRUE(insert_index_entries(session(), "db", coll, keys, static_cast<RecordId>(r + 1)));
    }
  }
  int routed = 0;
  int matched = 0;
  for (int round = 0; round < 300; ++round) {
    const Value shape = gen.shape();
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      const std::string coll = "c" + std::to_string(k);
      const Document filter = {{indexes[k].first, within(shape)}};
      auto specs = load_index_specs(session(), "db", coll);
      ASSERT_TRUE(specs);
      auto plan = plan_candidates(*specs, filter, false);
      ASSERT_TRUE(plan) << plan.error().display();
      auto rids = run_candidate_plan(session(), "db", coll, *plan, ignore_blocking());
      ASSERT_TRUE(rids) << rids.error().display();
      // No candidate list means the plan is a full scan, which cannot miss anything, so there is
      // nothing to check. This is expected for shapes such as a box past 180 degrees on a 2dsphere
      // index.
      if (!*rids) continue;
      ++routed;
      const std::unordered_set<RecordId> got((*rids)->begin(), (*rids)->end());
      for (std::size_t r = 0; r < docs.size(); ++r) {
        // The matcher decides over all documents, independent of the index. Extra candidates are
        // not counted, since a route may return more than it needs.
        if (core::matches(docs[r], filter) != core::MatchResult::Match) continue;
        ++matched;
        EXPECT_TRUE(got.contains(static_cast<RecordId>(r + 1)))
            << "index " << k << " filter " << core::debug_text(Value(filter)) << " doc "
            << core::debug_text(Value(docs[r]));
      }
    }
  }
  // These floors keep the test from passing without testing anything. 300 shapes on five indexes
  // give 1500 plans, so more than two thirds must be routed.
  EXPECT_GT(routed, 1000);
  EXPECT_GT(matched, 1000);
}

}  // namespace
}  // namespace orvandel::storage

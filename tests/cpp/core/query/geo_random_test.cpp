// Generated shapes, well and badly formed, fed to every geospatial operator
// and index helper: each must answer (Match, NoMatch or Unsupported; a
// rectangle or none), never crash, hang or trip the sanitizers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/query/geo_index.hpp"
#include "core/query/geo_predicates.hpp"
#include "tests/cpp/core/query/geo_values.hpp"

namespace orvandel::core {
namespace {

using namespace geo_test;

// Draws BSON values from one seeded engine, so the order of calls decides what each call returns.
// Adding or removing a draw anywhere changes the values that follow.
class ShapeGenerator {
 public:
  explicit ShapeGenerator(std::uint32_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1. n must be at least 1, since the distribution needs a range that is
  // not reversed.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Mostly small coordinates so that shapes overlap; sometimes the values
  // that break geometry code.
  Value number() {
    // In clean mode the expression gives 2 or 6, so a small integer or a real from the default
    // branch. In messy mode 0 to 5 pick the special cases and 6 to 11 fall to the default, so
    // about half the numbers are still ordinary.
    switch (messy_ ? pick(12) : 2 + pick(2) * 4) {
      case 0: return Value(kNaN);
      case 1: return Value(pick(2) ? kInf : -kInf);
      case 2: return Value(static_cast<std::int32_t>(pick(11) - 5));
      case 3: return Value(static_cast<std::int64_t>(pick(11) - 5));
      case 4: return Value(pick(2) ? 1e308 : -0.0);
      case 5: return Value("1");  // not a number
      default: return Value(std::uniform_real_distribution<double>(-6, 6)(rng_));
    }
  }

  Value position() {
    // Clean mode goes straight to the default pair. Messy mode spoils three draws in ten: one
    // element, three elements, or a bare number.
    switch (messy_ ? pick(10) : 9) {
      case 0: return arr({number()});
      case 1: return arr({number(), number(), number()});
      case 2: return number();
      default: return arr({number(), number()});
    }
  }

  // May be empty, and the closing copy can make it one longer than max_len. The check on n keeps
  // front() from being called on an empty list.
  Value position_list(int max_len) {
    Array list;
    const int n = pick(max_len + 1);
    for (int i = 0; i < n; ++i) list.push_back(position());
    // Often close the ring so that some polygons build.
    if (n > 0 && pick(2)) list.push_back(list.front());
    return Value(std::move(list));
  }

  // Depth 0 is a list of positions, and each further level wraps zero to three of the level below:
  // 1 suits a Polygon, 2 a MultiPolygon.
  Value nested(int depth, int max_len) {
    if (depth == 0) return position_list(max_len);
    Array list;
    const int n = pick(4);
    for (int i = 0; i < n; ++i) list.push_back(nested(depth - 1, max_len));
    return Value(std::move(list));
  }

  Value geometry() {
    static const char* const kTypes[] = {"Point",        "LineString",      "Polygon",
                                         "MultiPoint",   "MultiLineString", "MultiPolygon",
                                         "GeometryCollection"};
    // The bound must equal the number of entries in kTypes.
    const std::string type = kTypes[pick(7)];
    // The right nesting for the type most of the time, any nesting otherwise.
    int depth = pick(4) - 1;
    // Two times in three the random depth, -1 to 2, is replaced by the one that fits the type; -1
    // stands for a single position.
    if (pick(3)) {
      depth = type == "Point" ? -1
              : type == "LineString" || type == "MultiPoint" ? 0
              : type == "MultiPolygon" ? 2
              : 1;
    }
    Value coordinates = depth < 0 ? position() : nested(depth, 6);
    return geojson(type, std::move(coordinates));
  }

  // Each value is either clean (finite numbers, well-formed positions) or
  // messy, so that both the geometry code and its refusals are reached.
  void start_value() { messy_ = pick(3) == 0; }

  Value stored() {
    // Must run before the first draw, or the value would take over the mode of the one before it.
    start_value();
    switch (pick(5)) {
      case 0: return position();
      case 1: return Value(Document{{"x", number()}, {"y", number()}});
      case 2: return Value(Array{position(), position()});
      default: return geometry();
    }
  }

  // Every branch returns a document, which the test relies on when it dereferences as_document().
  Value shape_operand() {
    start_value();
    switch (pick(7)) {
      case 0: return doc1("$box", arr({position(), position()}));
      case 1: return doc1("$polygon", position_list(6));
      case 2: return doc1("$center", arr({position(), number()}));
      case 3: return doc1("$centerSphere", arr({position(), number()}));
      // number() never yields a document, so "$geometry" is passed over and "$box" gets read.
      case 4: return Value(Document{{"$geometry", number()}, {"$box", position_list(3)}});
      default: return doc1("$geometry", geometry());
    }
  }

  Value near_operand() {
    start_value();
    switch (pick(4)) {
      case 0: return arr({number(), number()});
      case 1: return arr({number(), number(), number()});
      case 2: {
        // Mostly a Point, since other geometries are refused here.
        Document d{{"$geometry", pick(4) ? geojson("Point", position()) : geometry()}};
        if (pick(2)) d.append("$maxDistance", number());
        if (pick(2)) d.append("$minDistance", number());
        return Value(std::move(d));
      }
      default: return position_list(4);
    }
  }

 private:
  std::mt19937 rng_;
  bool messy_ = true;
};

bool is_answer(MatchResult r) {
  return r == MatchResult::Match || r == MatchResult::NoMatch || r == MatchResult::Unsupported;
}

TEST(GeoRandomised, EveryOperatorAnswers) {
  // The fixed seed makes runs repeatable, so the iteration number in a failure leads back to the
  // same values.
  ShapeGenerator gen(20261216);
  int unsupported = 0;
  int matched = 0;
  int matched_by[4] = {};
  for (int i = 0; i < 20000; ++i) {
    const Value stored_a = gen.stored();
    const Value stored_b = gen.stored();
    // The null in the middle checks that matchers step over it to reach the second value.
    const PathValues path_values{&stored_a, nullptr, &stored_b};
    const Value shape = gen.shape_operand();
    const Value near = gen.near_operand();
    // Drawn in the mode near_operand has just set. The same value serves below as a maximum for
    // the flat call and a minimum for the spherical one.
    const Value bound = gen.number();
    const Value* beside = gen.pick(2) ? &bound : nullptr;

    const MatchResult results[] = {
        match_geo_within(path_values, shape),
        match_geo_intersects(path_values, shape),
        match_near(path_values, near, beside, nullptr, false),
        match_near(path_values, near, nullptr, beside, true),
    };
    for (int k = 0; k < 4; ++k) {
      const MatchResult r = results[k];
      ASSERT_TRUE(is_answer(r)) << "iteration " << i;
      unsupported += r == MatchResult::Unsupported;
      matched += r == MatchResult::Match;
      matched_by[k] += r == MatchResult::Match;
    }

    for (const Value* v : {&stored_a, &stored_b}) {
      if (auto rect = geometry_bounds(*v)) {
        ASSERT_TRUE(std::isfinite(rect->min_x) && std::isfinite(rect->max_y)) << i;
        ASSERT_LE(rect->min_x, rect->max_x);
        ASSERT_LE(rect->min_y, rect->max_y);
      }
      if (auto point = parse_point(*v)) {
        // The result is dropped because only returning matters. Bit counts run from 0 to 39, past
        // the 32 a cell can hold, and the point may be NaN.
        geo2d_box_key_range(point->x, point->y, point->x, point->y, gen.pick(40), -180, 180);
      }
    }
    if (auto rect = geo_query_bounds(*shape.as_document())) {
      ASSERT_TRUE(std::isfinite(rect->min_x) && std::isfinite(rect->min_y) &&
                  std::isfinite(rect->max_x) && std::isfinite(rect->max_y))
          << i;
      // Coordinates such as 1e308 lie far outside -10 to 10, so this also exercises clamping.
      auto [lo, hi] =
          geo2d_box_key_range(rect->min_x, rect->min_y, rect->max_x, rect->max_y, 26, -10, 10);
      ASSERT_LE(lo, hi);  // the interleaving grows with each coordinate
    }
  }
  // The generator reaches both sides of every operator, not only refusals.
  EXPECT_GT(unsupported, 100);
  EXPECT_GT(matched, 100);
  // A floor for each operator, so that one which stopped matching cannot hide behind the total.
  for (int k = 0; k < 4; ++k) EXPECT_GT(matched_by[k], 20) << "operator " << k;
}

}  // namespace
}  // namespace orvandel::core

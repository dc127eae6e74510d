// Spherical cells of 2dsphere indexes: the id layout of a point's cells, the
// checks that keep bad coordinates away from the cell library, and the
// promise the query coverings make: every point inside (or on the edge of)
// a query region shares a cell id with the region's ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_set>

#include "core/query/geo_cells.hpp"

namespace orvandel::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int lowest_set_bit(CellId id) { return std::countr_zero(id); }

bool shares_id(const std::unordered_set<CellId>& set, const std::vector<CellId>& b) {
  return std::any_of(b.begin(), b.end(), [&](CellId id) { return set.contains(id); });
}
bool shares_id(const std::vector<CellId>& a, const std::vector<CellId>& b) {
  return shares_id(std::unordered_set<CellId>(a.begin(), a.end()), b);
}

bool all_distinct(const std::vector<CellId>& ids) {
  return std::unordered_set<CellId>(ids.begin(), ids.end()).size() == ids.size();
}

TEST(GeoCells, PointIsItsLeafThenEveryAncestor) {
  for (const GeoPoint p : {GeoPoint{0, 0}, GeoPoint{-73.97, 40.77}, GeoPoint{180, -90},
                           GeoPoint{200, 100}, GeoPoint{-1e6, 3e5}}) {
    const auto ids = point_cell_ids(p);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 31U);
    for (std::size_t i = 0; i < ids->size(); ++i) {
      EXPECT_EQ(lowest_set_bit((*ids)[i]), static_cast<int>(2 * i)) << i;
      if (i == 0) continue;
      // The parent: bits below the new marker cleared, the marker set.
      const int p2 = lowest_set_bit((*ids)[i - 1]) + 2;
      const CellId parent = ((*ids)[i - 1] & ~((CellId{1} << p2) - 1)) | (CellId{1} << p2);
      EXPECT_EQ((*ids)[i], parent) << i;
    }
    const auto faces = face_cell_ids();
    EXPECT_NE(std::find(faces.begin(), faces.end(), ids->back()), faces.end());
  }
}

TEST(GeoCells, OutOfRangeAnglesUseTheUnitVector) {
  // Longitude 200 is longitude -160; latitude 100 at longitude 0 is
  // latitude 80 at longitude 180.
  EXPECT_EQ(point_cell_ids({200, 10}), point_cell_ids({-160, 10}));
  const auto over = point_cell_ids({0, 100});
  const auto mirrored = point_cell_ids({180, 80});
  ASSERT_TRUE(over && mirrored);
  EXPECT_EQ((*over)[5], (*mirrored)[5]);
}

TEST(GeoCells, BadInputNeverReachesTheLibrary) {
  EXPECT_FALSE(point_cell_ids({kNaN, 0}));
  EXPECT_FALSE(point_cell_ids({0, kInf}));
  const GeoRect refused[] = {{kNaN, 0, 1, 1},   {0, 0, kInf, 1},    {-181, 0, 0, 1},
                             {0, 0, 180.5, 1},  {0, -90.5, 1, 1},   {0, 0, 1, 91},
                             {5, 0, 1, 1},      {0, 5, 1, 1}};
  for (const GeoRect& r : refused) {
    EXPECT_FALSE(rect_cell_covering(r));
    EXPECT_FALSE(query_rect_cells(r));
  }
  EXPECT_FALSE(query_cap_cells({kNaN, 0}, 0.1));
  EXPECT_FALSE(query_cap_cells({0, 0}, kInf));
  EXPECT_FALSE(cap_bounds_degrees({0, kNaN}, 0.1));
}

TEST(GeoCells, RectCoveringLevelsAndAncestors) {
  for (const GeoRect r : {GeoRect{-180, -90, 180, 90}, GeoRect{0, 0, 10, 10},
                          GeoRect{-1, -1, -1, -1}, GeoRect{170, 80, 180, 90}}) {
    const auto ids = rect_cell_covering(r);
    ASSERT_TRUE(ids);
    EXPECT_TRUE(all_distinct(*ids));
    const std::unordered_set<CellId> set(ids->begin(), ids->end());
    int faces = 0;
    for (CellId id : *ids) {
      const int level = 30 - lowest_set_bit(id) / 2;
      EXPECT_LE(level, kCoveringMaxLevel);
      if (level == 0) {
        ++faces;
        continue;
      }
      const int p2 = lowest_set_bit(id) + 2;
      EXPECT_TRUE(set.contains((id & ~((CellId{1} << p2) - 1)) | (CellId{1} << p2)));
    }
    EXPECT_GE(faces, 1);
  }
  // The whole sphere: every level-4 cell of every face, with ancestors.
  EXPECT_EQ(rect_cell_covering({-180, -90, 180, 90})->size(), 6U * (1 + 4 + 16 + 64 + 256));
}

// Points on the corners and edges of rectangles placed on cell boundaries
// (the face centre at 0/0, the antimeridian, the poles) and points drawn
// inside them all meet the rectangle's query ids.
TEST(GeoCells, QueryRectReachesEveryPointOnOrInside) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const GeoRect rects[] = {{-10, -10, 0, 0},    {0, 0, 10, 10},     {-45, -45, 45, 45},
                           {170, -5, 180, 5},   {-180, -5, -170, 5}, {-20, 80, 20, 90},
                           {-180, -90, 180, -85}, {1e-9, 1e-9, 2e-9, 2e-9}, {0, 0, 0, 0}};
  for (const GeoRect& r : rects) {
    const auto query = query_rect_cells(r);
    ASSERT_TRUE(query);
    std::vector<GeoPoint> points = {{r.min_x, r.min_y}, {r.max_x, r.max_y}, {r.min_x, r.max_y},
                                    {r.max_x, r.min_y}, {(r.min_x + r.max_x) / 2, r.min_y}};
    for (int i = 0; i < 300; ++i) {
      points.push_back({r.min_x + (r.max_x - r.min_x) * unit(rng),
                        r.min_y + (r.max_y - r.min_y) * unit(rng)});
    }
    for (const GeoPoint& p : points) {
      EXPECT_TRUE(shares_id(*query, *point_cell_ids(p))) << p.x << "," << p.y;
    }
  }
}

double haversine(const GeoPoint& a, const GeoPoint& b) {
  const double k = kDegreesToRadians;
  const double dlat = (b.y - a.y) * k;
  const double dlng = (b.x - a.x) * k;
  const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(a.y * k) * std::cos(b.y * k) * std::sin(dlng / 2) * std::sin(dlng / 2);
  return 2 * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}

// Caps across the antimeridian, around a pole and centred out of range: a
// point within the radius (by the matcher's haversine) meets the cap's ids,
// and an in-range one lies within the cap's degree bounds.
TEST(GeoCells, QueryCapReachesEveryPointWithinTheRadius) {
  struct Cap {
    GeoPoint centre;
    double radius;
  };
  const Cap caps[] = {{{179.5, 0}, 0.02},  {{-179.9, 10}, 0.01}, {{0, 89.5}, 0.02},
                      {{10, -89.99}, 0.001}, {{200, 5}, 0.05},  {{30, 60}, 0.3},
                      {{0, 0}, 4.0},       {{0, 0}, 0.0}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> lng(-180, 180);
  std::uniform_real_distribution<double> lat(-90, 90);
  for (const Cap& cap : caps) {
    const auto query = query_cap_cells(cap.centre, cap.radius);
    const auto bounds = cap_bounds_degrees(cap.centre, cap.radius);
    ASSERT_TRUE(query && bounds);
    const std::unordered_set<CellId> query_set(query->begin(), query->end());
    int inside = 0;
    for (int i = 0; i < 6000; ++i) {
      GeoPoint p{lng(rng), lat(rng)};
      if (i % 2 == 0) {  // near the centre
        p = {cap.centre.x + (lng(rng) / 180) * cap.radius * 80,
             std::clamp(cap.centre.y + (lat(rng) / 90) * cap.radius * 60, -90.0, 90.0)};
        if (p.x > 180) p.x -= 360;
        if (p.x < -180) p.x += 360;
      }
      if (haversine(cap.centre, p) > cap.radius) continue;
      ++inside;
      EXPECT_TRUE(shares_id(query_set, *point_cell_ids(p))) << p.x << "," << p.y;
      EXPECT_TRUE(bounds->min_x <= p.x && p.x <= bounds->max_x && bounds->min_y <= p.y &&
                  p.y <= bounds->max_y)
          << p.x << "," << p.y;
    }
    if (cap.radius > 0) {
      EXPECT_GT(inside, 10);
    }
    EXPECT_TRUE(shares_id(*query, *point_cell_ids(cap.centre)));
  }
}

TEST(GeoCells, NegativeCapRadiusStillMeetsAFace) {
  const auto query = query_cap_cells({10, 10}, -1.0);
  ASSERT_TRUE(query);
  const auto faces = face_cell_ids();
  EXPECT_TRUE(shares_id(*query, std::vector<CellId>(faces.begin(), faces.end())));
}

TEST(GeoCells, CapBoundsAcrossTheAntimeridianSpanEveryLongitude) {
  const auto across = cap_bounds_degrees({179.9, 0}, 0.01);
  ASSERT_TRUE(across);
  EXPECT_EQ(across->min_x, -180.0);
  EXPECT_EQ(across->max_x, 180.0);
  const auto polar = cap_bounds_degrees({0, 89.9}, 0.01);
  ASSERT_TRUE(polar);
  EXPECT_EQ(polar->min_x, -180.0);
  EXPECT_EQ(polar->max_y, 90.0);
  const auto plain = cap_bounds_degrees({10, 0}, 0.01);
  ASSERT_TRUE(plain);
  EXPECT_LT(plain->min_x, 10 - 0.57);
  EXPECT_GT(plain->max_x, 10 + 0.57);
  EXPECT_LT(plain->max_x, 10 + 0.6);
}

}  // namespace
}  // namespace orvandel::core

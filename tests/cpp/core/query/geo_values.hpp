// Short builders for the geospatial tests' BSON values.
#pragma once

#include <initializer_list>
#include <limits>
#include <string>

#include "core/bson/value.hpp"

namespace orvandel::core::geo_test {

// Compares unequal even to itself, so tests check it with isnan or is_finite.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// x, or longitude, comes first. Both are stored as doubles; integer coordinates need arr.
inline Value pos(double x, double y) { return Value(Array{Value(x), Value(y)}); }

// Elements of an initializer list are const, so the values are copied into the array.
inline Value arr(std::initializer_list<Value> items) { return Value(Array(items)); }

// A list of positions from (x, y) pairs.
inline Value coords(std::initializer_list<std::pair<double, double>> points) {
  Array list;
  for (const auto& [x, y] : points) list.push_back(pos(x, y));
  return Value(std::move(list));
}

// Neither type nor nesting is checked, so malformed shapes can be built too.
inline Value geojson(const std::string& type, Value coordinates) {
  return Value(Document{{"type", Value(type)}, {"coordinates", std::move(coordinates)}});
}

inline Value doc1(const std::string& name, Value value) {
  return Value(Document{{name, std::move(value)}});
}

}  // namespace orvandel::core::geo_test

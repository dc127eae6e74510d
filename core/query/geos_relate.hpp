// The DE-9IM relation of two planar geometries, computed by GEOS.
//
// Contract:
//  - Each `PlanarRelate` owns its own reentrant GEOS context (`GEOS_init_r`)
//    with silent notice and error handlers, so nothing is printed and no
//    state is shared: one object per call, used by one thread.
//  - A geometry that GEOS cannot build (a line string of one point, a ring of
//    fewer than four points), that GEOS judges invalid (a self-crossing ring,
//    a hole outside its shell), or that holds a NaN or infinite coordinate
//    never reaches `relate`: the answer is none, which callers report as
//    unsupported rather than guess. A failing relate is none too.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "core/query/geometry.hpp"

namespace orvandel::core {

// A DE-9IM matrix in GEOS's text order: II IB IE BI BB BE EI EB EE, each
// 'F' (empty) or a dimension '0', '1', '2'.
struct De9im {
  std::array<char, 9> cells{};

  bool empty_at(int index) const { return cells[index] == 'F'; }
  // T*F**F***: the first geometry lies within the second.
  bool within() const { return !empty_at(0) && empty_at(2) && empty_at(5); }
  // Not disjoint: II, IB, BI or BB is not empty.
  bool intersects() const {
    return !empty_at(0) || !empty_at(1) || !empty_at(3) || !empty_at(4);
  }
};

class PlanarRelate {
 public:
  // Builds `shape`, the second operand of every relate.
  explicit PlanarRelate(const Geometry& shape);
  ~PlanarRelate();
  PlanarRelate(const PlanarRelate&) = delete;
  PlanarRelate& operator=(const PlanarRelate&) = delete;

  // False when the shape could not be built or is invalid.
  bool shape_ok() const;

  // relate(geometry, shape); none when either side is unusable.
  std::optional<De9im> relate(const Geometry& geometry) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvandel::core

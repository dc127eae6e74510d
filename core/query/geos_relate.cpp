/*
 * Computes DE-9IM matrices by converting geometries to GEOS objects and asking GEOS to relate
 * them. `PlanarRelate` builds its shape once; each `relate` call builds the other geometry in the
 * same context, compares the two and frees what GEOS returned. `Context` and `Geom` own the GEOS
 * handle and objects, and `Builder` moves ownership of parts into the larger object made from
 * them. Both operands go through `Impl::usable`, where a failure becomes an empty `Geom` and then
 * an answer of none.
 */
#include "core/query/geos_relate.hpp"

#define GEOS_USE_ONLY_R_API
#include <geos_c.h>

#include <cstring>
#include <limits>
#include <vector>

namespace orvandel::core {

namespace {

// GEOS reports through these; the failure itself comes back as a null result.
void silent_handler(const char*, void*) {}

// Owns one GEOS handle for its lifetime. It is not copyable, because two owners would finish the
// same handle twice. The handle may be null when GEOS cannot start, so users test `get()` first.
class Context {
 public:
  Context() : handle_(GEOS_init_r()) {
    if (handle_ != nullptr) {
      GEOSContext_setNoticeMessageHandler_r(handle_, silent_handler, nullptr);
      GEOSContext_setErrorMessageHandler_r(handle_, silent_handler, nullptr);
    }
  }
  ~Context() {
    if (handle_ != nullptr) GEOS_finish_r(handle_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  GEOSContextHandle_t get() const { return handle_; }

 private:
  GEOSContextHandle_t handle_;
};

// An owned GEOS geometry; ownership passes to GEOS through `release`.
class Geom {
 public:
  Geom() = default;
  Geom(GEOSContextHandle_t ctx, GEOSGeometry* g) : ctx_(ctx), g_(g) {}
  ~Geom() { reset(); }
  // Taking the pointer through `release` nulls the source, so just one of the two objects destroys
  // the geometry.
  Geom(Geom&& other) noexcept : ctx_(other.ctx_), g_(other.release()) {}
  Geom& operator=(Geom&& other) noexcept {
    if (this != &other) {
      // The old geometry must go before `ctx_` is replaced, since it is destroyed through the
      // context it was made with.
      reset();
      ctx_ = other.ctx_;
      g_ = other.release();
    }
    return *this;
  }
  Geom(const Geom&) = delete;
  Geom& operator=(const Geom&) = delete;

  explicit operator bool() const { return g_ != nullptr; }
  const GEOSGeometry* get() const { return g_; }
  GEOSGeometry* release() {
    GEOSGeometry* g = g_;
    g_ = nullptr;
    return g;
  }

 private:
  void reset() {
    if (g_ != nullptr) GEOSGeom_destroy_r(ctx_, g_);
    g_ = nullptr;
  }
  GEOSContextHandle_t ctx_ = nullptr;
  GEOSGeometry* g_ = nullptr;
};

// Builds GEOS geometries from ours. Every create call takes ownership of its
// inputs (even when it fails), so parts are released into it.
class Builder {
 public:
  explicit Builder(GEOSContextHandle_t ctx) : ctx_(ctx) {}

  // `std::visit` picks the call operator for the held alternative. An empty `Geom` means that GEOS
  // or one of the checks below refused it.
  Geom build(const Geometry& geometry) { return std::visit(*this, geometry); }

  Geom operator()(const GeoPoint& p) { return wrap(GEOSGeom_createPointFromXY_r(ctx_, p.x, p.y)); }
  Geom operator()(const GeoLineString& line) { return line_string(line.coords); }
  Geom operator()(const GeoPolygon& polygon) { return this->polygon(polygon); }
  Geom operator()(const GeoMultiPoint& points) {
    std::vector<Geom> parts;
    for (const GeoPoint& p : points.points) parts.push_back((*this)(p));
    return collection(GEOS_MULTIPOINT, parts);
  }
  Geom operator()(const GeoMultiLineString& lines) {
    std::vector<Geom> parts;
    for (const GeoCoords& line : lines.lines) parts.push_back(line_string(line));
    return collection(GEOS_MULTILINESTRING, parts);
  }
  Geom operator()(const GeoMultiPolygon& polygons) {
    std::vector<Geom> parts;
    for (const GeoPolygon& p : polygons.polygons) parts.push_back(polygon(p));
    return collection(GEOS_MULTIPOLYGON, parts);
  }

 private:
  Geom wrap(GEOSGeometry* g) { return Geom(ctx_, g); }

  // Packs points as x, y, x, y: (1, 2) and (3, 4) become {1, 2, 3, 4} with a size of 2, as GEOS
  // counts points and not doubles. The two zeros say there is no Z and no M. The result is a bare
  // pointer, so the caller must hand it straight to a create call, which takes it over.
  GEOSCoordSequence* sequence(const GeoCoords& coords) {
    if (coords.size() > std::numeric_limits<unsigned int>::max()) return nullptr;
    std::vector<double> buffer;
    buffer.reserve(coords.size() * 2);
    for (const GeoPoint& p : coords) {
      buffer.push_back(p.x);
      buffer.push_back(p.y);
    }
    return GEOSCoordSeq_copyFromBuffer_r(ctx_, buffer.data(),
                                         static_cast<unsigned int>(coords.size()), 0, 0);
  }

  // A single point cannot form a line string: GEOS refuses it (null).
  Geom line_string(const GeoCoords& coords) {
    GEOSCoordSequence* seq = sequence(coords);
    if (seq == nullptr) return {};
    return wrap(GEOSGeom_createLineString_r(ctx_, seq));
  }

  // Rings must be closed and hold 0 or at least 4 points; GEOS refuses others.
  Geom ring(const GeoCoords& coords) {
    GEOSCoordSequence* seq = sequence(coords);
    if (seq == nullptr) return {};
    return wrap(GEOSGeom_createLinearRing_r(ctx_, seq));
  }

  Geom polygon(const GeoPolygon& polygon) {
    Geom shell = ring(polygon.exterior);
    if (!shell) return {};
    std::vector<Geom> holes;
    for (const GeoCoords& interior : polygon.interiors) {
      holes.push_back(ring(interior));
      // Returning early leaks nothing: the shell and the holes built so far are still owned by
      // their `Geom` objects.
      if (!holes.back()) return {};
    }
    if (holes.size() > std::numeric_limits<unsigned int>::max()) return {};
    std::vector<GEOSGeometry*> raw;
    // Reserving before the first `release` means no allocation can throw while the raw pointers
    // have no owner.
    raw.reserve(holes.size());
    for (Geom& hole : holes) raw.push_back(hole.release());
    return wrap(GEOSGeom_createPolygon_r(ctx_, shell.release(), raw.data(),
                                         static_cast<unsigned int>(raw.size())));
  }

  Geom collection(int type, std::vector<Geom>& parts) {
    if (parts.size() > std::numeric_limits<unsigned int>::max()) return {};
    // One missing part refuses the whole collection. This runs before anything is released, so the
    // parts are still freed by `parts` on return.
    for (const Geom& part : parts) {
      if (!part) return {};
    }
    std::vector<GEOSGeometry*> raw;
    raw.reserve(parts.size());
    for (Geom& part : parts) raw.push_back(part.release());
    return wrap(GEOSGeom_createCollection_r(ctx_, type, raw.data(),
                                            static_cast<unsigned int>(raw.size())));
  }

  GEOSContextHandle_t ctx_;
};

}  // namespace

struct PlanarRelate::Impl {
  // Must stay declared before `shape`: members are destroyed in reverse order, and the shape needs
  // a live context to be destroyed.
  Context context;
  Geom shape;

  // Non-finite coordinates are refused before GEOS sees them; invalid
  // geometries after building, since relate's answer on them means nothing.
  Geom usable(const Geometry& geometry) const {
    if (context.get() == nullptr || !is_finite(geometry)) return {};
    Geom built = Builder(context.get()).build(geometry);
    // GEOS answers 1 for valid, 0 for invalid and 2 for an exception, so comparing with 1 refuses
    // both other cases.
    if (!built || GEOSisValid_r(context.get(), built.get()) != 1) return {};
    return built;
  }
};

PlanarRelate::PlanarRelate(const Geometry& shape) : impl_(std::make_unique<Impl>()) {
  // `usable` needs the context, so the shape is built after `Impl` exists. A refused shape is left
  // empty, to be seen through `shape_ok`.
  impl_->shape = impl_->usable(shape);
}

// Defined here because `unique_ptr` needs the complete `Impl` to delete it.
PlanarRelate::~PlanarRelate() = default;

bool PlanarRelate::shape_ok() const { return static_cast<bool>(impl_->shape); }

std::optional<De9im> PlanarRelate::relate(const Geometry& geometry) const {
  if (!impl_->shape) return std::nullopt;
  Geom g = impl_->usable(geometry);
  if (!g) return std::nullopt;
  GEOSContextHandle_t ctx = impl_->context.get();
  // The operand order matters: the candidate comes first and the shape second, so `De9im::within`
  // means that the candidate lies within the shape.
  char* matrix = GEOSRelate_r(ctx, g.get(), impl_->shape.get());
  if (matrix == nullptr) return std::nullopt;
  std::optional<De9im> result;
  // `cells` holds nine characters and no terminator, so the length is checked before copying
  // exactly nine bytes.
  if (std::strlen(matrix) == 9) {
    De9im m;
    std::memcpy(m.cells.data(), matrix, 9);
    result = m;
  }
  // The matrix string belongs to the caller and is freed through the same context, also when its
  // length was unexpected.
  GEOSFree_r(ctx, matrix);
  return result;
}

}  // namespace orvandel::core

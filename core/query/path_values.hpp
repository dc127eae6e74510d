// The values at a field path: what a query operator is tested against.
//
// An ordered list whose entries are references into the document, or null
// for "missing". Equality with Null matches a missing entry, $exists counts
// them, every other operator skips them. The list may be empty (a field name
// applied to an array holding no documents). Entries are never copies; the
// list lives only while one clause is decided.
#pragma once

#include <absl/container/inlined_vector.h>

#include <optional>
#include <string_view>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"

namespace orvandel::core {

using PathValues = absl::InlinedVector<const Value*, 4>;

// The values at a dotted path (split on every '.', empty segments
// included), walked iteratively:
//  - the first segment names a field of `document` (exact bytes), or missing;
//  - a further segment against missing gives missing; against a Document its
//    field or missing; against an Array, when the segment is non-empty and all
//    ASCII digits, the element at that position or missing (a number too
//    large for 64 bits is missing too); against an Array otherwise, one entry
//    per Document element (its field or missing; other elements give
//    nothing); against any other value, missing.
PathValues values_at_path(const Document& document, std::string_view path);

// How a segment addresses an array: by position when it is non-empty and all
// ASCII digits. `overflow`: all digits, but too large for a 64-bit position.
struct ArrayPosition {
  bool is_position = false;
  bool overflow = false;
  std::uint64_t index = 0;
};
ArrayPosition array_position(std::string_view segment);

// The segments of a dotted path, split on every '.' (empty ones included),
// without allocating.
class PathSegments {
 public:
  explicit PathSegments(std::string_view path) : rest_(path) {}
  // The next segment, or none after the last.
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    const std::size_t dot = rest_.find('.');
    const std::string_view segment = rest_.substr(0, dot);
    if (dot == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(dot + 1);
    }
    return segment;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// The test of most operators: each present candidate in order and, for an
// array candidate, each of its elements (one level), through `test`; the
// first answer that is not false decides, else false.
template <class Test>
Outcome<bool> first_decisive(const PathValues& path_values, Test&& test) {
  for (const Value* candidate : path_values) {
    if (candidate == nullptr) continue;
    Outcome<bool> r = test(*candidate);
    if (r != false) return r;
    if (const Array* elements = candidate->as_array()) {
      for (const Value& element : *elements) {
        r = test(element);
        if (r != false) return r;
      }
    }
  }
  return false;
}

}  // namespace orvandel::core

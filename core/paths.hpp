// Dotted field paths (a.b.0.c) over a document: read one value, set a value
// (creating missing documents on the way), remove a value, and collect every
// value a path reaches with arrays expanded.
//
// A path is split on every '.' at each call (the empty path is one empty
// segment). Against a document a segment names a field (byte-exact); against
// an array it is an element index only when it is non-empty, ASCII digits
// only and fits in 64 bits (leading zeros allowed).
//
// Contract: pure functions over the document given, thread-safe as far as
// the document is; walks are iterative. Reads return pointers into the
// document, valid until it changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"

namespace orvandel::core {

// Index of an array element above which a set is refused, so that one update
// cannot make a huge array of nulls.
inline constexpr std::uint64_t kMaxSetArrayIndex = 100000;

std::vector<std::string_view> split_path(std::string_view path);

// The element index a segment denotes against an array, or none.
std::optional<std::uint64_t> parse_array_index(std::string_view segment);

// The value at the path, or null.
const Value* get_path(const Document& document, std::string_view path);

enum class SetPathOutcome : std::uint8_t {
  // Set.
  Done,
  // Nothing written, and not refused: the path runs into a scalar, a
  // non-index segment against an array, or an index past an array's end
  // before the last segment. Callers that only ask "refused?" treat it as
  // Done; the update engine must not report it as a change.
  Skipped,
  // Refused: the last segment is an array index above kMaxSetArrayIndex, an
  // all-digit segment does not fit in 64 bits, or the result would nest
  // deeper than kMaxNestingDepth. The document is unchanged.
  Refused,
};

// Takes the value; the document is changed in place.
[[nodiscard]] SetPathOutcome set_dotted_path(Document& document, std::string_view path,
                                             Value value);
[[nodiscard]] SetPathOutcome set_path(Document& document,
                                      std::span<const std::string_view> segments, Value value);

// Removes a document field; an array element within bounds becomes Null (the
// array keeps its length). A missing target changes nothing.
void remove_path(Document& document, std::string_view path);

struct CollectedValues {
  // Pointers into the document, in the order found.
  std::vector<const Value*> values;
  // True when a segment was applied to an array on the way.
  bool crossed_array = false;
};

CollectedValues collect_path_values(const Document& document, std::string_view path);

}  // namespace orvandel::core

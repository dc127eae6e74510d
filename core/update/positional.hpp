// Positional update paths: "$" (the array element the query filter matched),
// "$[]" (every element) and "$[id]" (an array filter). An update path is
// expanded into the concrete paths (field names and decimal indexes only) at
// which an operator then acts.
//
// Contract: pure functions, thread-safe, no state. Walks are iterative; the
// caller refuses paths with more segments than kMaxNestingDepth first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"

namespace orvandel::core {

// Top-level array field name -> Int64 index of the first element that meets
// every condition the filter states under that name. Built once per updated
// document, from the document as it was before the update.
using PositionalMatches = Document;

PositionalMatches positional_matches(const Document& document, const Document& filter);

// "$", or "$[...]" (at least two bytes, beginning "$[" and ending "]").
bool is_positional_segment(std::string_view segment);
bool path_has_positional(std::string_view path);

// The concrete paths designated by `path` in `document` (its state at the
// moment the operator reaches this path), depth first, elements in index
// order; a path without positional segments is returned unchanged without
// looking at the document. None means unsupported: an array filter
// identifier meets an array (no array filters are ever declared), or "$"
// meets an array without a usable entry in `matches`.
std::optional<std::vector<std::string>> expand_positional_path(const Document& document,
                                                               std::string_view path,
                                                               const PositionalMatches& matches);

// True when walking `path` through `document` meets an array whose next
// segment is all ASCII digits.
bool path_crosses_array_index(const Document& document, std::string_view path);

}  // namespace orvandel::core

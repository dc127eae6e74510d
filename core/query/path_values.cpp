/*
 * Resolves a dotted path level by level: the list of values reached so far is replaced by the list
 * one segment further on. Entries point into the document, so it must outlive the result.
 */
#include "core/query/path_values.hpp"

#include <algorithm>

#include "core/paths.hpp"

namespace orvandel::core {

ArrayPosition array_position(std::string_view segment) {
  if (const std::optional<std::uint64_t> index = parse_array_index(segment)) {
    return ArrayPosition{true, false, *index};
  }
  const bool digits =
      !segment.empty() && std::ranges::all_of(segment, [](char c) { return c >= '0' && c <= '9'; });
  // Digits that failed to parse, such as 99999999999999999999, give {true, true, 0}; check
  // overflow before using index.
  return ArrayPosition{digits, digits, 0};
}

PathValues values_at_path(const Document& document, std::string_view path) {
  PathSegments segments(path);
  // The first next() yields a segment even for an empty path, so the dereference holds.
  PathValues current{document.get(*segments.next())};
  PathValues next;
  while (const std::optional<std::string_view> segment = segments.next()) {
    const ArrayPosition position = array_position(*segment);
    next.clear();
    for (const Value* entry : current) {
      if (entry == nullptr) {
        next.push_back(nullptr);
      } else if (const Document* sub = entry->as_document()) {
        next.push_back(sub->get(*segment));
      } else if (const Array* elements = entry->as_array()) {
        if (position.is_position) {
          const bool inside = !position.overflow && position.index < elements->size();
          next.push_back(inside ? &(*elements)[position.index] : nullptr);
        } else {
          for (const Value& element : *elements) {
            // For segment b, [{b: 1}, 5, {}] yields two entries: the 1 and a null.
            if (const Document* sub = element.as_document()) next.push_back(sub->get(*segment));
          }
        }
      } else {
        next.push_back(nullptr);
      }
    }
    current.swap(next);
  }
  return current;
}

}  // namespace orvandel::core

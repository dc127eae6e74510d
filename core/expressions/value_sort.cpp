/*
 * Sorts arrays in place through one merge sort, by the values themselves or by the key a path
 * selects. Both comparators are true only for the strict order wanted, so Equal values keep their
 * order when descending too.
 */
#include "core/expressions/value_sort.hpp"

#include "core/compare.hpp"
#include "core/merge_sort.hpp"
#include "core/paths.hpp"

namespace orvandel::core::expr {
namespace {

// Lives as long as the program because sort_key_for_path returns a reference to it.
const Value kNull{Null{}};

Order wanted(bool descending) { return descending ? Order::Greater : Order::Less; }

}  // namespace

void sort_values(Array& values, bool descending) {
  const Order before = wanted(descending);
  stable_merge_sort(values, [before](const Value& a, const Value& b) {
    return compare_values(a, b) == before;
  });
}

const Value& sort_key_for_path(const Value& value, std::string_view path) {
  const Document* doc = value.as_document();
  if (!doc) return value;
  const Value* found = get_path(*doc, path);
  return found ? *found : kNull;
}

void sort_by_field(Array& values, std::string_view path, bool descending) {
  const Order before = wanted(descending);
  // Keys are looked up again at each comparison, by reference and without copying.
  stable_merge_sort(values, [before, path](const Value& a, const Value& b) {
    return compare_values(sort_key_for_path(a, path), sort_key_for_path(b, path)) == before;
  });
}

}  // namespace orvandel::core::expr

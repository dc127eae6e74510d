/*
 * Sorts an array either by its whole elements or by the fields of a sort document. Both routes
 * read the directions first, then check that the values to be compared can be ranked, and only
 * then move elements, which is why a refusal leaves the array as it was. Descending order comes
 * from swapping the two sides of the comparison rather than reversing a sorted list, so equal
 * elements keep their original order.
 */
#include "core/update/push_sort.hpp"

#include <cmath>
#include <cstdint>

#include "core/compare.hpp"
#include "core/merge_sort.hpp"
#include "core/paths.hpp"

namespace orvandel::core {

namespace {

// 1 or -1 from an Int32, Int64 or a Double without fraction.
std::optional<int> sort_direction(const Value& v) {
  double d = 0;
  if (const auto* i = v.get_if<std::int32_t>()) {
    d = *i;
  } else if (const auto* i64 = v.get_if<std::int64_t>()) {
    d = static_cast<double>(*i64);
  } else if (const auto* dbl = v.get_if<double>()) {
    d = *dbl;
  } else {
    return std::nullopt;
  }
  // The comparison is exact, so 0, 1.5 and NaN give no direction.
  if (d == 1.0) return 1;
  if (d == -1.0) return -1;
  return std::nullopt;
}

// Returns a reference into the element or to the static Null, without copying; it is valid only
// while the element stays in place.
const Value& sort_value(std::string_view path, const Value& element) {
  static const Value kNull = Value(Null{});
  const Document* doc = element.as_document();
  if (doc == nullptr) return element;
  const Value* v = get_path(*doc, path);
  return v != nullptr ? *v : kNull;
}

bool ordered_less(int direction, const Value& a, const Value& b) {
  return direction == 1 ? compare_values(a, b) == Order::Less : compare_values(b, a) == Order::Less;
}

}  // namespace

std::optional<std::vector<PushSortField>> parse_push_sort_spec(const Document& spec) {
  std::vector<PushSortField> fields;
  fields.reserve(spec.size());
  for (const Field& f : spec) {
    const auto direction = sort_direction(f.value);
    if (!direction) return std::nullopt;
    fields.push_back(PushSortField{f.name, *direction});
  }
  return fields;
}

bool push_sort_by_field_less(std::string_view path, int direction, const Value& a,
                             const Value& b) {
  return ordered_less(direction, sort_value(path, a), sort_value(path, b));
}

Outcome<void> push_sort_array(Array& elements, const Value& spec) {
  if (const Document* by_fields = spec.as_document()) {
    // An empty sort document gives an empty list: no pass runs and the order stays unchanged.
    const auto fields = parse_push_sort_spec(*by_fields);
    if (!fields) return unsupported;
    // Every field is checked on every element, even where an earlier field would settle the order,
    // because each pass below compares its own field across the whole array.
    for (const PushSortField& field : *fields) {
      for (const Value& element : elements) {
        if (!is_supported_for_compare(sort_value(field.path, element))) {
          return unsupported;
        }
      }
    }
    // One stable pass per field, last field first, orders by the first field
    // on which two elements differ.
    for (auto field = fields->rbegin(); field != fields->rend(); ++field) {
      // With {a: 1, b: -1} the pass on b runs first; the pass on a then leaves elements with equal
      // a in descending order of b.
      stable_merge_sort(elements, [&](const Value& a, const Value& b) {
        return push_sort_by_field_less(field->path, field->direction, a, b);
      });
    }
    return {};
  }
  const auto direction = sort_direction(spec);
  if (!direction) return unsupported;
  for (const Value& element : elements) {
    if (!is_supported_for_compare(element)) return unsupported;
  }
  stable_merge_sort(elements, [&](const Value& a, const Value& b) {
    return ordered_less(*direction, a, b);
  });
  return {};
}

}  // namespace orvandel::core

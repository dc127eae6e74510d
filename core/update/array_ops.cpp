// The array operators: $push (with $each, $position, $sort, $slice),
// $addToSet, $pop, $pull and $pullAll. Each builds the new element list and
// writes the whole array back at the path.
#include <cstdint>
#include <string>

#include "core/compare.hpp"
#include "core/paths.hpp"
#include "core/query/matcher.hpp"
#include "core/update/operator_frame.hpp"
#include "core/update/push_sort.hpp"

namespace orvandel::core::update_frame {

namespace {

// $push and $addToSet read an absent field and Null as an empty array; any
// other non-array is not theirs to change.
std::optional<Array> growable_array(const Document& working, const std::string& path) {
  const Value* current = get_path(working, path);
  if (current == nullptr || current->is_null()) return Array{};
  if (const Array* a = current->as_array()) return *a;
  return std::nullopt;
}

std::optional<std::int64_t> integer_operand(const Value& v) {
  if (const auto* i = v.get_if<std::int32_t>()) return *i;
  if (const auto* i = v.get_if<std::int64_t>()) return *i;
  return std::nullopt;
}

// |n| of a negative 64-bit number, without overflow at the minimum.
std::uint64_t magnitude_of_negative(std::int64_t n) {
  return static_cast<std::uint64_t>(-(n + 1)) + 1;
}

// $push's "$each" form with its modifiers, applied in the fixed order
// insertion, sort, slice.
bool push_each(Array& list, const Document& modifiers) {
  for (const Field& f : modifiers) {
    if (f.name != "$each" && f.name != "$position" && f.name != "$sort" && f.name != "$slice") {
      return false;
    }
  }
  const Array* each = modifiers.get("$each")->as_array();
  if (each == nullptr) return false;

  std::size_t at = list.size();
  if (const Value* position = modifiers.get("$position")) {
    const auto p = integer_operand(*position);
    if (!p) return false;
    if (*p >= 0) {
      at = std::min<std::uint64_t>(static_cast<std::uint64_t>(*p), list.size());
    } else {
      const std::uint64_t back = magnitude_of_negative(*p);
      at = back >= list.size() ? 0 : list.size() - back;
    }
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), each->begin(), each->end());

  if (const Value* sort = modifiers.get("$sort")) {
    if (push_sort_array(list, *sort) == unsupported) return false;
  }
  if (const Value* slice = modifiers.get("$slice")) {
    const auto n = integer_operand(*slice);
    if (!n) return false;
    if (*n >= 0) {
      if (static_cast<std::uint64_t>(*n) < list.size()) list.resize(static_cast<std::size_t>(*n));
    } else {
      const std::uint64_t keep = magnitude_of_negative(*n);
      if (keep < list.size()) {
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(keep));
      }
    }
  }
  return true;
}

// Whether `item` equals an element of `list`; unsupported when equality
// cannot be decided before an equal element is found.
Outcome<bool> contains_equal(const Array& list, const Value& item) {
  for (const Value& element : list) {
    if (const Outcome<bool> eq = values_equal(element, item); eq != false) return eq;
  }
  return false;
}

// Whether $pull's condition takes this element out.
Outcome<bool> pull_matches(const Value& condition, const Value& element) {
  const Document* cond = condition.as_document();
  if (cond != nullptr && !is_operator_document(*cond)) {
    // A document condition is a filter over document elements.
    const Document* element_doc = element.as_document();
    if (element_doc == nullptr) return false;
    for (const Field& clause : *cond) {
      const Outcome<bool> r = match_clause(*element_doc, clause.name, clause.value);
      if (r != true) return r;
    }
    return true;
  }
  // An operator document or a plain value tests the element as a field.
  Document wrapped;
  wrapped.append("__e", element);
  return match_clause(wrapped, "__e", condition);
}

// $pull and $pullAll: absent does nothing, Null or another non-array is
// not theirs to change. `remove(element)` answers whether the element goes.
template <class Remove>
Outcome<void> filter_array(Document& working, const Field& entry, const PositionalMatches& m,
                           Remove&& remove) {
  return for_each_target(working, entry.name, m, [&](const std::string& path) {
    const Value* current = get_path(working, path);
    if (current == nullptr) return true;
    const Array* array = current->as_array();
    if (array == nullptr) return false;
    Array kept;
    for (const Value& element : *array) {
      const Outcome<bool> out = remove(element);
      if (!out) return false;
      if (!*out) kept.push_back(element);
    }
    return write_path(working, path, Value(std::move(kept)));
  });
}

}  // namespace

Outcome<void> push_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  return for_each_target(working, entry.name, m, [&](const std::string& path) {
    auto list = growable_array(working, path);
    if (!list) return false;
    const Document* arg = entry.value.as_document();
    if (arg != nullptr && arg->contains("$each")) {
      if (!push_each(*list, *arg)) return false;
    } else {
      list->push_back(entry.value);
    }
    return write_path(working, path, Value(std::move(*list)));
  });
}

Outcome<void> add_to_set_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  const Array single{entry.value};
  const Array* items = &single;
  if (const Document* arg = entry.value.as_document(); arg != nullptr && arg->contains("$each")) {
    items = arg->get("$each")->as_array();
    if (items == nullptr) return unsupported;
  }
  return for_each_target(working, entry.name, m, [&](const std::string& path) {
    auto list = growable_array(working, path);
    if (!list) return false;
    for (const Value& item : *items) {
      const auto present = contains_equal(*list, item);
      if (!present) return false;
      if (!*present) list->push_back(item);
    }
    return write_path(working, path, Value(std::move(*list)));
  });
}

Outcome<void> pop_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  return for_each_target(working, entry.name, m, [&](const std::string& path) {
    const Value* current = get_path(working, path);
    const Array* array = current != nullptr ? current->as_array() : nullptr;
    if (array == nullptr || array->empty()) return true;
    const auto end = integer_operand(entry.value);
    if (!end || (*end != 1 && *end != -1)) return false;
    Array shorter = *end == 1 ? Array(array->begin(), array->end() - 1)
                              : Array(array->begin() + 1, array->end());
    return write_path(working, path, Value(std::move(shorter)));
  });
}

Outcome<void> pull_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  return filter_array(working, entry, m, [&](const Value& element) -> Outcome<bool> {
    const Outcome<bool> r = pull_matches(entry.value, element);
    if (r == unsupported) return unsupported;
    return r == true;
  });
}

Outcome<void> pull_all_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  const Array* values = entry.value.as_array();
  if (values == nullptr) return unsupported;
  return filter_array(working, entry, m, [&](const Value& element) {
    return contains_equal(*values, element);
  });
}

}  // namespace orvandel::core::update_frame

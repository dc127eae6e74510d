/*
 * Turns an update path with positional segments into concrete paths, and works out which array
 * element a "$" stands for. The two halves meet in the matches document: positional_matches tests
 * the filter's dotted conditions against each top-level array and stores an index under the
 * array's name, and expand_positional_path looks that index up by the concrete path it has walked
 * so far. Since the stored names contain no dot, a "$" on an array nested deeper finds no entry
 * there and makes the path unsupported.
 */
#include "core/update/positional.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "core/paths.hpp"
#include "core/query/matcher.hpp"

namespace orvandel::core {

namespace {

bool is_identifier_segment(std::string_view s) {
  // "$[]" passes this test too, so code that treats it separately has to compare for it first, as
  // the expansion walk does.
  return s.size() >= 2 && s.starts_with("$[") && s.ends_with("]");
}

// The element index that a "$" segment stands for under `prefix`, when the
// filter recorded a usable one.
std::optional<std::uint64_t> matched_index(const PositionalMatches& matches,
                                           const std::string& prefix) {
  const Value* v = matches.get(prefix);
  if (v == nullptr) return std::nullopt;
  // positional_matches writes Int64; Int32 and Boolean entries are understood as well, false being
  // index 0 and true index 1. A negative number or another type counts as no index.
  if (const auto* i = v->get_if<std::int64_t>()) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  } else if (const auto* i32 = v->get_if<std::int32_t>()) {
    if (*i32 >= 0) return static_cast<std::uint64_t>(*i32);
  } else if (const auto* b = v->get_if<bool>()) {
    return *b ? 1 : 0;
  }
  return std::nullopt;
}

// The first element of `array` that satisfies every clause of `conditions`;
// an element that is not a document is tested as the field "_".
std::optional<std::size_t> first_matching_element(const Array& array,
                                                  const Document& conditions) {
  for (std::size_t i = 0; i < array.size(); ++i) {
    const Document* candidate = array[i].as_document();
    // Declared outside the branch because candidate may point to it until the clause loop has
    // finished.
    Document wrapped;
    if (candidate == nullptr) {
      wrapped.append("_", array[i]);
      candidate = &wrapped;
    }
    bool all = true;
    for (const Field& clause : conditions) {
      // Only an answer equal to true keeps the element in play; any other answer rules it out.
      if (match_clause(*candidate, clause.name, clause.value) != true) {
        all = false;
        break;
      }
    }
    if (all) return i;
  }
  return std::nullopt;
}

// One pending step of the expansion walk: the value reached, the index of the
// next segment, and the concrete path so far.
struct Step {
  const Value* value;  // null for the root document
  std::size_t next;
  std::string prefix;
};

// The depth, not an empty prefix, tells whether this is the first segment, because a field name
// may be empty: an empty prefix at depth 1 with segment "a" must give ".a", not "a".
std::string extend(const std::string& prefix, std::size_t depth, std::string_view segment) {
  if (depth == 0) return std::string(segment);
  std::string out;
  out.reserve(prefix.size() + 1 + segment.size());
  out.append(prefix).append(".").append(segment);
  return out;
}

}  // namespace

PositionalMatches positional_matches(const Document& document, const Document& filter) {
  // Conditions grouped by the top-level array they reach into.
  Document groups;
  for (const Field& clause : filter) {
    const std::string& name = clause.name;
    // Only dotted names at the filter's own top level count; conditions nested under a name such
    // as "$and" are not looked into.
    if (name.empty() || name.front() == '$') continue;
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    const std::string_view head = std::string_view(name).substr(0, dot);
    const Value* field = document.get(head);
    if (field == nullptr || !field->is_array()) continue;
    Value* group = groups.get_mut(head);
    if (group == nullptr) {
      groups.append(std::string(head), Document{});
      group = groups.get_mut(head);
    }
    // A filter {"items.sku": 5, "items.qty": 2} gives the group items: {sku: 5, qty: 2}, so a
    // single element has to meet both conditions.
    group->get<Document>().insert(name.substr(dot + 1), clause.value);
  }

  PositionalMatches result;
  for (const Field& group : groups) {
    // The lookup needs no null or type check: a group is created only for a field already found to
    // be an array in this same unchanged document.
    const Array& array = document.get(group.name)->get<Array>();
    // When no element matches, no entry is stored, and a later "$" on that array is answered as
    // unsupported.
    if (auto index = first_matching_element(array, group.value.get<Document>())) {
      result.append(group.name, Value(static_cast<std::int64_t>(*index)));
    }
  }
  return result;
}

bool is_positional_segment(std::string_view segment) {
  return segment == "$" || is_identifier_segment(segment);
}

bool path_has_positional(std::string_view path) {
  for (std::string_view segment : split_path(path)) {
    if (is_positional_segment(segment)) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> expand_positional_path(const Document& document,
                                                               std::string_view path,
                                                               const PositionalMatches& matches) {
  const std::vector<std::string_view> segments = split_path(path);
  bool positional = false;
  for (std::string_view s : segments) positional = positional || is_positional_segment(s);
  if (!positional) return std::vector<std::string>{std::string(path)};

  // Static because steps keep its address. Being Null, it is neither array nor document, so any
  // further segment below a missing field ends that branch without a path.
  static const Value kMissing = Value(Null{});
  std::vector<std::string> results;
  // Depth first with an explicit stack; children are pushed in reverse so
  // that they come off in index order.
  std::vector<Step> stack;
  // With items: [{q: 1}, {q: 2}] and the path "items.$[].q", the walk reaches items, pushes
  // items.1 and then items.0, and so returns "items.0.q" before "items.1.q".
  stack.push_back(Step{nullptr, 0, {}});
  while (!stack.empty()) {
    // The step is moved out before the pop, since the pushes below may reuse or reallocate its
    // place on the stack.
    Step step = std::move(stack.back());
    stack.pop_back();
    if (step.next == segments.size()) {
      results.push_back(std::move(step.prefix));
      continue;
    }
    const std::string_view segment = segments[step.next];
    const Array* array = step.value != nullptr ? step.value->as_array() : nullptr;
    const Document* doc = step.value == nullptr ? &document : step.value->as_document();

    if (segment == "$[]") {
      if (array == nullptr) continue;
      for (std::size_t i = array->size(); i-- > 0;) {
        stack.push_back(Step{&(*array)[i], step.next + 1,
                             extend(step.prefix, step.next, std::to_string(i))});
      }
    } else if (is_identifier_segment(segment)) {
      if (array != nullptr) return std::nullopt;
    } else if (segment == "$") {
      if (array == nullptr) continue;
      const auto index = matched_index(matches, step.prefix);
      if (!index || *index >= array->size()) return std::nullopt;
      stack.push_back(Step{&(*array)[*index], step.next + 1,
                           extend(step.prefix, step.next, std::to_string(*index))});
    } else if (array != nullptr) {
      const auto index = parse_array_index(segment);
      if (!index || *index >= array->size()) continue;
      stack.push_back(Step{&(*array)[*index], step.next + 1,
                           extend(step.prefix, step.next, segment)});
    } else if (doc != nullptr) {
      // A missing field still yields a path when it is the last segment:
      // the operator may create it. Below it, null has no fields.
      const Value* field = doc->get(segment);
      stack.push_back(Step{field != nullptr ? field : &kMissing, step.next + 1,
                           extend(step.prefix, step.next, segment)});
    }
  }
  return results;
}

bool path_crosses_array_index(const Document& document, std::string_view path) {
  const std::vector<std::string_view> segments = split_path(path);
  const Value* current = document.get(segments.front());
  for (std::size_t i = 1; current != nullptr && i < segments.size(); ++i) {
    if (const Document* doc = current->as_document()) {
      current = doc->get(segments[i]);
    } else if (current->is_array()) {
      const std::string_view s = segments[i];
      // The first array met decides the answer, and the test is on the text alone: "007" or an
      // index past the end counts, while "$" and "$[]" do not.
      return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace orvandel::core

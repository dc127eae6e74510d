/*
 * Tests the candidates of a path against array conditions. match_all checks each listed element
 * through a helper that sends patterns to the regex matcher, $elemMatch documents to
 * match_elem_match and the rest to values_equal. match_elem_match hands single elements back to
 * the general matcher, so conditions can nest, with the same QueryRegexes object passed down.
 * Scans stop at the first decisive answer, so an unsupported step counts only if it is met before
 * a match.
 */
#include "core/query/array_ops.hpp"

#include <cmath>
#include <span>

#include "core/compare.hpp"
#include "core/numeric.hpp"
#include "core/query/equality.hpp"
#include "core/query/matcher.hpp"

namespace orvandel::core {
namespace {

// The value of a one-field {$elemMatch: v} document, else null.
const Value* elem_match_operand(const Value& element) {
  const Document* d = element.as_document();
  // Needs exactly one field: {$elemMatch: v, x: 1} gives null, and match_all then sees it as a
  // '$'-named document of another kind.
  if (!d || d->size() != 1 || d->at(0).name != "$elemMatch") return nullptr;
  return &d->at(0).value;
}

bool has_dollar_name(const Value& element) {
  const Document* d = element.as_document();
  if (!d) return false;
  for (const Field& f : *d) {
    if (f.name.starts_with('$')) return true;
  }
  return false;
}

// Whether one element g of $all is satisfied by `candidate`.
Outcome<bool> all_element_satisfied(const Value& candidate, const Value& g, QueryRegexes& regexes) {
  // The pool is a view, with no copying. An array is not in its own pool: for $all: [[1, 2]]
  // against [1, 2], the elements 1 and 2 are each compared with [1, 2].
  const Array* elements = candidate.as_array();
  const std::span<const Value> pool =
      elements ? std::span<const Value>(*elements) : std::span<const Value>(&candidate, 1);

  if (g.is<Regex>()) {
    for (const Value& v : pool) {
      const Outcome<bool> r = match_regex_values(PathValues{&v}, g, nullptr, regexes);
      // An Outcome without a value compares unequal to false, so this returns on unsupported as
      // well as on true.
      if (r != false) return r;
    }
    return false;
  }
  if (const Value* inner = elem_match_operand(g)) {
    const Document* sub = inner->as_document();
    if (!elements || !sub) return false;
    // The candidate is passed whole, since match_elem_match walks the elements itself.
    return match_elem_match(PathValues{&candidate}, *sub, regexes);
  }
  for (const Value& v : pool) {
    const Outcome<bool> r = values_equal(v, g);
    if (r != false) return r;
  }
  return false;
}

}  // namespace

Outcome<bool> match_all(const PathValues& path_values, const Value& value, QueryRegexes& regexes) {
  const Array* wanted = value.as_array();
  if (!wanted) return unsupported;
  // Without this, the inner loop below would run zero times and the first present candidate would
  // count as satisfied.
  if (wanted->empty()) return false;
  bool any_dollar = false;
  bool all_elem_match = true;
  for (const Value& g : *wanted) {
    any_dollar = any_dollar || has_dollar_name(g);
    all_elem_match = all_elem_match && elem_match_operand(g) != nullptr;
  }
  // Decided from the list alone, before any candidate is read, so the answer does not depend on
  // the data.
  if (any_dollar && !all_elem_match) return unsupported;

  // One candidate must satisfy the whole list by itself: [1] and [2] as separate candidates do not
  // satisfy $all: [1, 2].
  for (const Value* candidate : path_values) {
    if (candidate == nullptr) continue;
    bool satisfied = true;
    for (const Value& g : *wanted) {
      const Outcome<bool> r = all_element_satisfied(*candidate, g, regexes);
      if (r == unsupported) return r;
      if (r == false) {
        satisfied = false;
        break;
      }
    }
    if (satisfied) return true;
  }
  return false;
}

Outcome<bool> match_elem_match(const PathValues& path_values, const Document& value,
                               QueryRegexes& regexes) {
  const bool operator_form = is_operator_document(value);
  const Document no_variables;
  for (const Value* candidate : path_values) {
    const Array* elements = candidate ? candidate->as_array() : nullptr;
    if (!elements) continue;
    for (const Value& element : *elements) {
      Outcome<bool> r;
      if (operator_form) {
        r = match_operators(PathValues{&element}, value, regexes);
      } else {
        const Document* sub = element.as_document();
        // A sub-filter can only be applied to a document, so other elements are passed over.
        if (!sub) continue;
        r = matches(*sub, value, no_variables, regexes);
      }
      if (r != false) return r;
    }
  }
  return false;
}

Outcome<bool> match_size(const PathValues& path_values, const Value& value) {
  std::int64_t n = 0;
  switch (value.type()) {
    case BsonType::Int32:
      n = value.get<std::int32_t>();
      break;
    case BsonType::Int64:
      n = value.get<std::int64_t>();
      break;
    case BsonType::Double: {
      const double d = value.get<double>();
      if (!std::isfinite(d) || std::trunc(d) != d) return unsupported;
      // A huge value such as 1e300 becomes the largest 64-bit integer, a size no array reaches.
      n = saturating_i64(d);
      break;
    }
    default:
      return unsupported;
  }
  // Must precede the unsigned cast below, which would turn -1 into 2^64 - 1.
  if (n < 0) return unsupported;
  for (const Value* candidate : path_values) {
    const Array* elements = candidate ? candidate->as_array() : nullptr;
    if (elements && elements->size() == static_cast<std::uint64_t>(n)) return true;
  }
  return false;
}

}  // namespace orvandel::core

/*
 * Decides whether a document satisfies a filter by walking its clauses in stored order. matches
 * hands each clause to match_clause, which either collects the values at a field path and tests
 * them through match_field_operators, or runs a top-level operator; the logical ones call matches
 * again for their sub-filters. An operator document goes on to match_operators and from there, one
 * operator at a time, to match_one_operator. One QueryRegexes is passed by reference down these
 * calls, so nested filters share it. Unsupported travels back up unchanged, negation included.
 */
#include "core/query/matcher.hpp"

#include "core/expressions/eval.hpp"
#include "core/query/array_ops.hpp"
#include "core/query/bit_ops.hpp"
#include "core/query/equality.hpp"
#include "core/query/geo.hpp"
#include "core/query/json_schema.hpp"
#include "core/query/logical.hpp"
#include "core/query/ordering.hpp"
#include "core/query/regex_match.hpp"
#include "core/query/type_ops.hpp"

namespace orvandel::core {
namespace {

// Tests the pointers, not what they point at: one that is not null makes the path present. With no
// values at all, present stays false, so an operand of false matches and true does not.
Outcome<bool> match_exists(const PathValues& path_values, const Value& value) {
  const std::optional<bool> wanted = query_truthiness(value);
  if (!wanted) return unsupported;
  bool present = false;
  for (const Value* candidate : path_values) present = present || candidate != nullptr;
  return present == *wanted;
}

// $in (or, negated, $nin).
Outcome<bool> match_in(const PathValues& path_values, const Value& value, bool negated,
                       QueryRegexes& regexes) {
  const Array* list = value.as_array();
  // The whole list is checked before any comparison, so an element with dollar keys makes the
  // operator unsupported even when an earlier element would have matched.
  if (!list || has_dollar_keys(*list)) return unsupported;
  for (const Value& element : *list) {
    const Outcome<bool> r = match_implicit_equality(path_values, element, regexes);
    if (r == unsupported) return r;
    // The first matching element decides, so a later one that would be unsupported is not reached.
    // An empty list skips the loop: $in gives false and $nin true.
    if (r == true) return negated ? false : true;
  }
  return negated ? true : false;
}

// Letters are case-sensitive and may repeat, and an empty text passes.
bool is_valid_options_text(const std::string& options) {
  for (char c : options) {
    if (c != 'i' && c != 'm' && c != 's' && c != 'u' && c != 'x') return false;
  }
  return true;
}

}  // namespace

bool options_are_valid(const Document& operators) {
  const Value* options = operators.get("$options");
  if (!options) return true;
  if (!operators.contains("$regex")) return false;
  const std::string* text = options->as_string();
  // An $options value that is not a String leaves text null and fails here.
  return text && is_valid_options_text(*text);
}

namespace {

Outcome<bool> match_one_operator(const PathValues& path_values, std::string_view name,
                                 const Value& value, const Document& operators,
                                 QueryRegexes& regexes) {
  // The switch reads name[1], so very short names must be turned away first; no operator compared
  // below has fewer than three characters.
  if (name.size() < 3) return unsupported;
  switch (name[1]) {
    case 'e':
      if (name == "$eq") return match_equality(path_values, value);
      if (name == "$exists") return match_exists(path_values, value);
      if (name == "$elemMatch") {
        const Document* sub = value.as_document();
        return sub ? match_elem_match(path_values, *sub, regexes) : unsupported;
      }
      break;
    case 'n':
      // The answer for the whole set of path values is turned around, not the one for each value.
      if (name == "$ne") return negate(match_equality(path_values, value));
      if (name == "$nin") return match_in(path_values, value, true, regexes);
      if (name == "$not") {
        const Document* sub = value.as_document();
        // An empty document is refused here because match_field_operators would take it for a
        // plain value and test equality with it.
        if (!value.is<Regex>() && !(sub && !sub->empty())) return unsupported;
        return negate(match_field_operators(path_values, value, regexes));
      }
      break;
    case 'g':
      if (name == "$gt") return match_ordering(path_values, value, ordering_is_gt);
      if (name == "$gte") {
        // query_compare finds no order between Null and Null, so a null bound has to go through
        // equality to match at all. $lte does the same; $gt and $lt have no equal case and need no
        // such step.
        if (value.is_null()) return match_equality(path_values, value);
        return match_ordering(path_values, value, ordering_is_ge);
      }
      break;
    case 'l':
      if (name == "$lt") return match_ordering(path_values, value, ordering_is_lt);
      if (name == "$lte") {
        if (value.is_null()) return match_equality(path_values, value);
        return match_ordering(path_values, value, ordering_is_le);
      }
      break;
    case 'i':
      if (name == "$in") return match_in(path_values, value, false, regexes);
      break;
    case 'r':
      if (name == "$regex") {
        return match_regex_values(path_values, value, operators.get("$options"), regexes);
      }
      break;
    case 'o':
      // match_operators has already made sure, through options_are_valid, that $regex stands
      // beside it, so passing here skips no test.
      if (name == "$options") return true;  // read by $regex
      break;
    case 't':
      if (name == "$type") return match_type(path_values, value);
      break;
    case 'a':
      if (name == "$all") return match_all(path_values, value, regexes);
      break;
    case 's':
      if (name == "$size") return match_size(path_values, value);
      break;
    case 'm':
      if (name == "$mod") return match_mod(path_values, value);
      if (name == "$maxDistance" || name == "$minDistance") {
        // Read by $near / $nearSphere; meaningless without one.
        const bool beside_near = operators.contains("$near") || operators.contains("$nearSphere");
        if (beside_near) return true;
        return unsupported;
      }
      break;
    case 'b':
      if (const BitTest test = bit_test_for(name)) return match_bits(path_values, value, test);
      break;
    default:
      break;
  }
  // Names that share a first letter with a case above but equal none of its operators break out to
  // this point; $near, for one, passes through the 'n' case first.
  if (is_geo_operator(name)) return match_geo(name, path_values, value, operators);
  return unsupported;
}

}  // namespace

Outcome<bool> match_expr(const ExprRoot& root, const Value& expression, const Document& variables) {
  return match_expr_value(eval_expr(expression, EvalContext{root, variables}));
}

Outcome<bool> match_expr_value(const std::optional<Value>& value) {
  if (!value) return unsupported;
  const std::optional<bool> truth = query_truthiness(*value);
  if (!truth) return unsupported;
  return *truth;
}

std::optional<bool> query_truthiness(const Value& value) {
  if (value.is<Decimal128>()) return std::nullopt;
  return is_truthy(value);
}

bool is_operator_document(const Document& operand) {
  // The loop below would accept an empty document for want of a counterexample; rejecting it makes
  // {} an ordinary value to compare with.
  if (operand.empty()) return false;
  for (const Field& f : operand) {
    // One plain name is enough: {$gt: 1, a: 2} is not an operator document, and
    // match_field_operators compares it as a whole by equality.
    if (!f.name.starts_with('$')) return false;
  }
  return true;
}

bool is_operator_document(const Value& operand) {
  const Document* d = operand.as_document();
  return d != nullptr && is_operator_document(*d);
}

Outcome<bool> match_operators(const PathValues& path_values, const Document& operators,
                              QueryRegexes& regexes) {
  // Checked before the first operator runs, so bad options make the document unsupported even if
  // an earlier operator would have answered false.
  if (!options_are_valid(operators)) return unsupported;
  for (const Field& op : operators) {
    const Outcome<bool> r = match_one_operator(path_values, op.name, op.value, operators, regexes);
    if (r != true) return r;
  }
  return true;
}

Outcome<bool> match_field_operators(const PathValues& path_values, const Value& operand,
                                    QueryRegexes& regexes) {
  // A bare Regex carries no sibling $options, hence the null. This must come before the equality
  // fallback, which would otherwise receive the pattern as a value.
  if (operand.is<Regex>()) return match_regex_values(path_values, operand, nullptr, regexes);
  const Document* operators = operand.as_document();
  if (operators && is_operator_document(*operators)) {
    return match_operators(path_values, *operators, regexes);
  }
  return match_equality(path_values, operand);
}

Outcome<bool> match_clause(const Document& document, std::string_view name, const Value& operand,
                           const Document& variables, QueryRegexes& regexes) {
  if (!name.starts_with('$')) {
    return match_field_operators(values_at_path(document, name), operand, regexes);
  }
  if (const std::optional<LogicalOp> op = logical_op(name)) {
    // The lambda captures by reference and FunctionRef does not own it; both are fine because
    // match_logical uses it only during this call. It recurses into matches with the same
    // document, so each sub-filter is judged against the full document.
    return match_logical(*op, operand, [&](const Document& sub) {
      return matches(document, sub, variables, regexes);
    });
  }
  if (name == "$expr") return match_expr(document, operand, variables);
  if (name == "$comment") return true;
  // The validator works on a Value, so the document is wrapped to be checked as one.
  if (name == "$jsonSchema") return validate_json_schema(Value(document), operand);
  return unsupported;
}

Outcome<bool> match_clause(const Document& document, std::string_view name, const Value& operand,
                           const Document& variables) {
  QueryRegexes regexes;
  return match_clause(document, name, operand, variables, regexes);
}

Outcome<bool> match_clause(const Document& document, std::string_view name, const Value& operand) {
  // Built on the first call and shared by later ones; being const, it can be read from several
  // threads.
  static const Document kNoVariables;
  return match_clause(document, name, operand, kNoVariables);
}

Outcome<bool> matches(const Document& document, const Document& filter, const Document& variables,
                      QueryRegexes& regexes) {
  for (const Field& clause : filter) {
    const Outcome<bool> r = match_clause(document, clause.name, clause.value, variables, regexes);
    // Returns false and unsupported alike, so clause order shows in the answer. If a is not 1, {a:
    // 1, $where: "x"} gives false, but with $where first it gives unsupported. An empty filter
    // runs no clause and matches.
    if (r != true) return r;
  }
  return true;
}

Outcome<bool> matches(const Document& document, const Document& filter, const Document& variables) {
  // Lives for this call only, yet it covers the clauses and nested sub-filters of the one filter.
  QueryRegexes regexes;
  return matches(document, filter, variables, regexes);
}

Outcome<bool> matches(const Document& document, const Document& filter) {
  const Document no_variables;
  return matches(document, filter, no_variables);
}

}  // namespace orvandel::core

// $regexFind, $regexFindAll and $regexMatch. The pattern is compiled on every
// call (regexutil: RE2 first, PCRE2 for what RE2 refuses). A failed match,
// a PCRE2 limit included, gives no value rather than "no match": whether the
// pattern matches is then unknown, and only the host can tell.
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "core/expressions/operators.hpp"
#include "core/regexutil.hpp"

namespace orvandel::core::expr {
namespace {

enum class RegexOp { Find, FindAll, Match };

// No match document takes less room than this (its field names and their
// headers, an empty match text, an empty captures array).
constexpr std::size_t kSmallestMatchDocBytes = 40;

// "regex" and "options" evaluated and compiled; none for a missing or
// unevaluable pattern, a pattern or options of the wrong kind, a pattern over
// the length limit, and one that neither engine compiles.
std::optional<CompiledRegex> regex_args(const Value& operand, const EvalContext& ctx) {
  const Value* regex_expr = named_arg(operand, "regex");
  if (!regex_expr) return std::nullopt;
  EvalResult pattern = eval_expr(*regex_expr, ctx);
  if (!pattern) return std::nullopt;
  EvalResult options;
  if (const Value* options_expr = named_arg(operand, "options")) {
    options = eval_expr(*options_expr, ctx);
    if (!options) return std::nullopt;
  }
  return compile_regex(*pattern, options ? &*options : nullptr);
}

// {match, idx, captures}; a group that took no part is Null.
EvalResult regex_match_to_document(RegexMatch m) {
  if (m.idx < 0 || m.idx > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  Array captures;
  captures.reserve(m.captures.size());
  for (std::optional<std::string>& group : m.captures)
    captures.push_back(group ? Value(std::move(*group)) : Value(Null{}));
  Document doc;
  doc.append("match", Value(std::move(m.match)));
  doc.append("idx", Value(static_cast<std::int32_t>(m.idx)));
  doc.append("captures", Value(std::move(captures)));
  return Value(std::move(doc));
}

// The answer to a Null (or absent) input, given before the pattern is read.
Value null_input_result(RegexOp op) {
  switch (op) {
    case RegexOp::Find: return Value(Null{});
    case RegexOp::FindAll: return Value(Array{});
    case RegexOp::Match: return Value(false);
  }
  return Value(Null{});
}

EvalResult run(const CompiledRegex& re, const std::string& input, RegexOp op) {
  switch (op) {
    case RegexOp::Match: {
      auto found = regex_test(re, input);
      if (!found) return std::nullopt;
      return Value(*found);
    }
    case RegexOp::Find: {
      auto found = regex_captures(re, input);
      if (!found) return std::nullopt;
      if (!*found) return Value(Null{});
      return regex_match_to_document(std::move(**found));
    }
    case RegexOp::FindAll: {
      // An empty pattern over a large input matches at every code point: the
      // list is held to the size of a document like any other built value,
      // and the matches are not even collected beyond what could fit.
      auto found = regex_find_all(re, input, kMaxBuiltBytes / kSmallestMatchDocBytes);
      if (!found) return std::nullopt;
      BuildBudget budget;
      Array out;
      out.reserve(found->size());
      for (RegexMatch& m : *found) {
        EvalResult doc = regex_match_to_document(std::move(m));
        if (!doc || !budget.admit(*doc)) return std::nullopt;
        out.push_back(std::move(*doc));
      }
      return Value(std::move(out));
    }
  }
  return std::nullopt;
}

EvalResult eval_regex(const Value& operand, const EvalContext& ctx, RegexOp op) {
  if (!operand.is_document()) return std::nullopt;
  EvalResult input = Value(Null{});
  if (const Value* input_expr = named_arg(operand, "input")) input = eval_expr(*input_expr, ctx);
  if (!input) return std::nullopt;
  if (input->is_null()) return null_input_result(op);
  const std::string* text = input->as_string();
  if (!text) return std::nullopt;
  std::optional<CompiledRegex> re = regex_args(operand, ctx);
  if (!re) return std::nullopt;
  return run(*re, *text, op);
}

}  // namespace

EvalResult eval_regex_find(const Value& operand, const EvalContext& ctx) {
  return eval_regex(operand, ctx, RegexOp::Find);
}

EvalResult eval_regex_find_all(const Value& operand, const EvalContext& ctx) {
  return eval_regex(operand, ctx, RegexOp::FindAll);
}

EvalResult eval_regex_match(const Value& operand, const EvalContext& ctx) {
  return eval_regex(operand, ctx, RegexOp::Match);
}

}  // namespace orvandel::core::expr

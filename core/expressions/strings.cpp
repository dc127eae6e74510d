// $concat, $strLenBytes, $strLenCP, $toLower, $toUpper, $strcasecmp, $split,
// $replaceOne and $replaceAll. Case mapping is ASCII only: a String holding
// any byte of 0x80 or above is refused by the case operators rather than
// mapped wrongly. Strings built here are bounded by kMaxBuiltBytes, so that a
// $reduce that doubles a string stops instead of exhausting memory.
#include <string>

#include "core/expressions/code_points.hpp"
#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {
namespace {

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The operands of an operator written as an array of exactly `n` elements,
// each evaluated in order.
std::optional<Array> fixed_args(const Value& operand, const EvalContext& ctx, std::size_t n) {
  const Array* list = operand.as_array();
  if (!list || list->size() != n) return std::nullopt;
  return eval_args(operand, ctx);
}

// A $strcasecmp operand as text: an ASCII String upper-cased, Null as the
// empty text, an integer as its decimal text.
std::optional<std::string> casecmp_text(const Value& v) {
  if (const std::string* s = v.as_string()) {
    if (!is_ascii(*s)) return std::nullopt;
    std::string upper = *s;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
  }
  if (v.is_null()) return std::string();
  if (const auto* i = v.get_if<std::int32_t>()) return std::to_string(*i);
  if (const auto* l = v.get_if<std::int64_t>()) return std::to_string(*l);
  return std::nullopt;
}

}  // namespace

EvalResult eval_concat(const Value& operand, const EvalContext& ctx) {
  std::optional<Array> args = eval_args(operand, ctx);
  if (!args) return std::nullopt;
  std::string out;
  for (const Value& v : *args) {
    const std::string* s = v.as_string();
    if (!s) return v.is_null() ? EvalResult(Value(Null{})) : std::nullopt;
    if (out.size() + s->size() > kMaxBuiltBytes) return std::nullopt;
    out += *s;
  }
  return Value(std::move(out));
}

EvalResult eval_str_len(const Value& operand, const EvalContext& ctx, bool code_points) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v) return std::nullopt;
  const std::string* s = v->as_string();
  if (!s) return std::nullopt;
  const std::size_t n = code_points ? code_point_count(*s) : s->size();
  if (n > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  return Value(static_cast<std::int32_t>(n));
}

EvalResult eval_change_case(const Value& operand, const EvalContext& ctx, bool upper) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v) return std::nullopt;
  std::string* s = v->get_if<std::string>();
  if (!s) return v;  // other kinds pass unchanged
  if (!is_ascii(*s)) return std::nullopt;
  for (char& c : *s) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return v;
}

EvalResult eval_strcasecmp(const Value& operand, const EvalContext& ctx) {
  std::optional<Array> args = eval_args(operand, ctx);
  if (!args || args->size() != 2) return std::nullopt;
  std::optional<std::string> a = casecmp_text((*args)[0]);
  if (!a) return std::nullopt;
  std::optional<std::string> b = casecmp_text((*args)[1]);
  if (!b) return std::nullopt;
  const int c = a->compare(*b);
  return Value(std::int32_t{c < 0 ? -1 : c > 0 ? 1 : 0});
}

EvalResult eval_split(const Value& operand, const EvalContext& ctx) {
  std::optional<Array> args = fixed_args(operand, ctx, 2);
  if (!args) return std::nullopt;
  if ((*args)[0].is_null() || (*args)[1].is_null()) return Value(Null{});
  const std::string* text = (*args)[0].as_string();
  const std::string* delimiter = (*args)[1].as_string();
  if (!text || !delimiter || delimiter->empty()) return std::nullopt;
  Array pieces;
  BuildBudget budget;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text->find(*delimiter, from);
    Value piece(text->substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (!budget.admit(piece)) return std::nullopt;
    pieces.push_back(std::move(piece));
    if (at == std::string::npos) break;
    from = at + delimiter->size();
  }
  return Value(std::move(pieces));
}

EvalResult eval_replace(const Value& operand, const EvalContext& ctx, bool all) {
  const Value* input_expr = named_arg(operand, "input");
  const Value* find_expr = named_arg(operand, "find");
  const Value* replacement_expr = named_arg(operand, "replacement");
  if (!input_expr || !find_expr || !replacement_expr) return std::nullopt;
  EvalResult input = eval_expr(*input_expr, ctx);
  if (!input) return std::nullopt;
  EvalResult find = eval_expr(*find_expr, ctx);
  if (!find) return std::nullopt;
  EvalResult replacement = eval_expr(*replacement_expr, ctx);
  if (!replacement) return std::nullopt;
  if (input->is_null() || find->is_null() || replacement->is_null()) return Value(Null{});
  const std::string* text = input->as_string();
  const std::string* needle = find->as_string();
  const std::string* with = replacement->as_string();
  if (!text || !needle || !with) return std::nullopt;

  std::string out;
  if (needle->empty()) {
    // An empty find matches at every character boundary, the end included.
    if (!all) return bounded_string(*with + *text);
    const std::vector<std::size_t> offsets = code_point_offsets(*text);
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
      if (out.size() + with->size() > kMaxBuiltBytes) return std::nullopt;
      out += *with;
      out.append(*text, offsets[i], offsets[i + 1] - offsets[i]);
    }
    out += *with;
    return bounded_string(std::move(out));
  }
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text->find(*needle, from);
    if (at == std::string::npos) break;
    out.append(*text, from, at - from);
    out += *with;
    from = at + needle->size();
    if (out.size() > kMaxBuiltBytes) return std::nullopt;
    if (!all) break;
  }
  out.append(*text, from);
  return bounded_string(std::move(out));
}

}  // namespace orvandel::core::expr

// $convert and the $toInt, $toLong, $toDouble, $toDecimal, $toBool and
// $toDate shorthands, over one conversion table (convert_value). A conversion
// error (this value cannot be converted, though its kind can) is what
// $convert's onError replaces; an unsupported pair of kinds, and the targets
// string and objectId, are left to the host.
#include <cmath>
#include <string>

#include "core/bson/text.hpp"
#include "core/expressions/numbers.hpp"
#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {
namespace {

// These three builders keep the outcomes apart for eval_convert: an Error lets onError step in,
// while Unsupported ends without a value even when onError is given.
ConvertResult converted(Value v) { return {ConvertResult::Kind::Converted, std::move(v)}; }
ConvertResult conversion_error() { return {ConvertResult::Kind::Error, {}}; }
ConvertResult unsupported() { return {ConvertResult::Kind::Unsupported, {}}; }

// Decimal128 text read by the BSON library; a text it refuses is a
// conversion error.
ConvertResult decimal_from_text(const std::string& text) {
  std::optional<Decimal128> d = Decimal128::from_string(text);
  return d ? converted(Value(*d)) : conversion_error();
}

ConvertResult from_double(double x, ConvertTarget to) {
  const bool finite = std::isfinite(x);
  // Int and Long drop the fraction toward zero before their range test, so -3.7 becomes -3 and
  // 2147483647.9 still fits an Int32.
  const double whole = std::trunc(x);
  switch (to) {
    case ConvertTarget::Double:
      return converted(Value(x));
    case ConvertTarget::Bool:
      // NaN compares unequal to zero and so converts to true, while -0.0 converts to false.
      return converted(Value(x != 0.0));
    case ConvertTarget::Date:
      if (!finite) return conversion_error();
      // A finite double outside the int64 range is not an error here, unlike for Long: it goes
      // through the saturating helper.
      return converted(Value(DateTime{saturating_i64(whole)}));
    case ConvertTarget::Int:
      // The range must be tested before the cast, because casting an out-of-range double to an
      // integer is undefined in C++.
      if (!finite || whole < -2147483648.0 || whole >= 2147483648.0) return conversion_error();
      return converted(Value(static_cast<std::int32_t>(whole)));
    case ConvertTarget::Long:
      // The upper bound is exclusive at 2^63, which a double holds exactly; the largest int64 is
      // not representable and would round up to it.
      if (!finite || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return conversion_error();
      return converted(Value(static_cast<std::int64_t>(whole)));
    case ConvertTarget::Decimal:
      // NaN and the infinities are unsupported rather than errors, so onError does not replace
      // them for this target, though it does for Int, Long and Date.
      if (!finite) return unsupported();
      return decimal_from_text(debug_double(x));
    default:
      return unsupported();
  }
}

ConvertResult from_integer(std::int64_t i, bool is_int32, ConvertTarget to) {
  switch (to) {
    case ConvertTarget::Double:
      // Beyond 2^53 this may round: 9007199254740993 becomes 9007199254740992.
      return converted(Value(static_cast<double>(i)));
    case ConvertTarget::Bool:
      return converted(Value(i != 0));
    case ConvertTarget::Date:
      // The integer is taken as milliseconds since 1970, for an Int32 as well as an Int64.
      return converted(Value(DateTime{i}));
    case ConvertTarget::Int:
      if (is_int32 || (i >= INT32_MIN && i <= INT32_MAX))
        return converted(Value(static_cast<std::int32_t>(i)));
      return conversion_error();
    case ConvertTarget::Long:
      return converted(Value(i));
    case ConvertTarget::Decimal:
      return decimal_from_text(std::to_string(i));
    default:
      return unsupported();
  }
}

ConvertResult from_bool(bool b, ConvertTarget to) {
  switch (to) {
    case ConvertTarget::Double:
      return converted(Value(b ? 1.0 : 0.0));
    case ConvertTarget::Bool:
      return converted(Value(b));
    case ConvertTarget::Date:
      // An error, not unsupported, so $convert can still answer with onError.
      return conversion_error();
    case ConvertTarget::Int:
      return converted(Value(std::int32_t{b ? 1 : 0}));
    case ConvertTarget::Long:
      return converted(Value(std::int64_t{b ? 1 : 0}));
    case ConvertTarget::Decimal:
      return decimal_from_text(b ? "1" : "0");
    default:
      return unsupported();
  }
}

// The target named by the value of "to": one of the eight names, or one of
// their BSON type numbers as an Int32 or (its low 32 bits) an Int64.
std::optional<ConvertTarget> target_of(const Value& to) {
  std::optional<std::int32_t> number;
  if (const std::string* name = to.as_string()) {
    static constexpr std::pair<std::string_view, ConvertTarget> kNames[] = {
        {"double", ConvertTarget::Double}, {"string", ConvertTarget::String},
        {"objectId", ConvertTarget::ObjectId}, {"bool", ConvertTarget::Bool},
        {"date", ConvertTarget::Date}, {"int", ConvertTarget::Int},
        {"long", ConvertTarget::Long}, {"decimal", ConvertTarget::Decimal},
    };
    for (const auto& [n, target] : kNames)
      if (*name == n) return target;
    return std::nullopt;
  }
  if (const auto* i = to.get_if<std::int32_t>()) number = *i;
  // Only the low 32 bits count: 4294967297 is 2^32 + 1 and selects number 1, double.
  if (const auto* l = to.get_if<std::int64_t>())
    number = static_cast<std::int32_t>(static_cast<std::uint32_t>(*l));
  // A "to" of another kind ends here, so a double 1.0 names no target.
  if (!number) return std::nullopt;
  switch (*number) {
    // The cast relies on ConvertTarget's enumerators having these BSON numbers. 2 and 7 (string
    // and objectId) are accepted as targets here and refused later by convert_value.
    case 1: case 2: case 7: case 8: case 9: case 16: case 18: case 19:
      return static_cast<ConvertTarget>(*number);
    default:
      return std::nullopt;
  }
}

}  // namespace

// Callers must deal with Null first: it matches none of the kinds tested below and would reach the
// last line, where Bool turns it into true.
ConvertResult convert_value(const Value& v, ConvertTarget to) {
  if (to == ConvertTarget::String || to == ConvertTarget::ObjectId) return unsupported();
  if (const auto* d = v.get_if<double>()) return from_double(*d, to);
  if (const auto* i = v.get_if<std::int32_t>()) return from_integer(*i, true, to);
  if (const auto* l = v.get_if<std::int64_t>()) return from_integer(*l, false, to);
  if (const auto* b = v.get_if<bool>()) return from_bool(*b, to);
  if (const std::string* s = v.as_string()) {
    // Only the empty string is false; "false" and "0" are both true.
    if (to == ConvertTarget::Bool) return converted(Value(!s->empty()));
    if (to == ConvertTarget::Decimal) return decimal_from_text(*s);
    return unsupported();
  }
  if (v.is<DateTime>()) {
    // True for every date, including the one at 0 milliseconds.
    if (to == ConvertTarget::Bool) return converted(Value(true));
    if (to == ConvertTarget::Date) return converted(v);
    return unsupported();
  }
  if (v.is<Decimal128>()) return to == ConvertTarget::Decimal ? converted(v) : unsupported();
  return to == ConvertTarget::Bool ? converted(Value(true)) : unsupported();
}

// Both "input" and "to" are evaluated before the null test, so a failing "to" gives no value even
// for a null input. The target is looked up only after that test, so an unknown target name with a
// null input still yields onNull or Null. onNull and onError are evaluated only when they are the
// answer.
EvalResult eval_convert(const Value& operand, const EvalContext& ctx) {
  const Value* input_expr = named_arg(operand, "input");
  const Value* to_expr = named_arg(operand, "to");
  if (!input_expr || !to_expr) return std::nullopt;
  EvalResult input = eval_expr(*input_expr, ctx);
  if (!input) return std::nullopt;
  EvalResult to = eval_expr(*to_expr, ctx);
  if (!to) return std::nullopt;
  if (input->is_null()) {
    const Value* on_null = named_arg(operand, "onNull");
    return on_null ? eval_expr(*on_null, ctx) : EvalResult(Value(Null{}));
  }
  std::optional<ConvertTarget> target = target_of(*to);
  if (!target) return std::nullopt;
  ConvertResult r = convert_value(*input, *target);
  switch (r.kind) {
    case ConvertResult::Kind::Converted:
      return std::move(r.value);
    case ConvertResult::Kind::Error:
      if (const Value* on_error = named_arg(operand, "onError")) return eval_expr(*on_error, ctx);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Null and no value pass straight through. The shorthands have no onError, so an error and an
// unsupported pair both end as no value.
EvalResult eval_to_type(const Value& operand, const EvalContext& ctx, ConvertTarget to) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null()) return v;
  ConvertResult r = convert_value(*v, to);
  if (r.kind != ConvertResult::Kind::Converted) return std::nullopt;
  return std::move(r.value);
}

}  // namespace orvandel::core::expr

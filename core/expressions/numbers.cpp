/*
 * Classifies and converts operands for the numeric operators and narrows their exact results. The
 * readers return an empty optional for a kind they do not take, so number_pair checks kinds before
 * handing over a pair, and its callers may then dereference double_of without a test.
 */
#include "core/expressions/numbers.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace orvandel::core::expr {

bool is_integer(const Value& v) { return v.is<std::int32_t>() || v.is<std::int64_t>(); }

bool is_machine_number(const Value& v) { return is_integer(v) || v.is<double>(); }

std::optional<Int128> integer_of(const Value& v) {
  if (const auto* i = v.get_if<std::int32_t>()) return *i;
  if (const auto* i = v.get_if<std::int64_t>()) return *i;
  return std::nullopt;
}

std::optional<double> double_of(const Value& v) {
  if (const auto* d = v.get_if<double>()) return *d;
  if (const auto* i = v.get_if<std::int32_t>()) return static_cast<double>(*i);
  // Rounds above 2^53: 9007199254740993 becomes 9007199254740992.
  if (const auto* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  return std::nullopt;
}

bool any_null(const Array& args) {
  for (const Value& v : args)
    if (v.is_null()) return true;
  return false;
}

NumberPair number_pair(const Value& operand, const EvalContext& ctx) {
  NumberPair p;
  std::optional<Array> args = eval_args(operand, ctx);
  // With neither member set, callers that return `early` pass on no value.
  if (!args || args->size() != 2) return p;
  // Null is tested before the kinds, so [null, "x"] gives Null rather than no value.
  if ((*args)[0].is_null() || (*args)[1].is_null()) {
    p.early = Value(Null{});
    return p;
  }
  if (!is_machine_number((*args)[0]) || !is_machine_number((*args)[1])) return p;
  p.args = std::move(args);
  return p;
}

IntegralArg integral_arg(const Value& v) {
  using Kind = IntegralArg::Kind;
  if (const auto* i = v.get_if<std::int32_t>()) return {Kind::Accepted, *i};
  if (const auto* i = v.get_if<std::int64_t>()) return {Kind::Accepted, *i};
  if (const auto* d = v.get_if<double>()) {
    // The finiteness test is needed for infinities, which trunc leaves equal to themselves; 2.5
    // fails because it truncates to 2.
    if (!std::isfinite(*d) || std::trunc(*d) != *d) return {Kind::Rejected, 0};
    return {Kind::Accepted, saturating_i64(*d)};
  }
  return {Kind::NotANumber, 0};
}

EvalResult integer_result(Int128 r) {
  // The range tests run in 128 bits, before any narrowing cast: 2147483647 stays Int32, 2147483648
  // becomes Int64, and 2^63 gives no value.
  if (r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max())
    return Value(static_cast<std::int32_t>(r));
  if (r >= std::numeric_limits<std::int64_t>::min() && r <= std::numeric_limits<std::int64_t>::max())
    return Value(static_cast<std::int64_t>(r));
  return std::nullopt;
}

}  // namespace orvandel::core::expr

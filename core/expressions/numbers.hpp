// The numbers of the arithmetic operators: Int32, Int64 and Double. Booleans
// and Decimal128 are not among them. Exact integer results are computed in
// 128 bits and returned by `integer_result`, never widened to a double.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bson/value.hpp"
#include "core/expressions/operand.hpp"
#include "core/numeric.hpp"

namespace orvandel::core::expr {

// Int32 or Int64.
bool is_integer(const Value& v);
// Int32, Int64 or Double.
bool is_machine_number(const Value& v);
// An Int32 or Int64 widened; none for every other kind.
std::optional<Int128> integer_of(const Value& v);
// An Int32, Int64 (to the nearest double) or Double; none for every other
// kind.
std::optional<double> double_of(const Value& v);

// Whether a Null is among the operands; it makes most numeric results Null.
bool any_null(const Array& args);

// The two operands of a binary numeric operator ($subtract, $divide, $mod,
// $log, $pow, $atan2): a list of exactly two; a Null among them makes the
// result Null (`early`); otherwise both must be Int32, Int64 or Double (a
// Boolean gives no value). `args` holds the pair when the operator goes on.
struct NumberPair {
  std::optional<Array> args;
  EvalResult early;
};
NumberPair number_pair(const Value& operand, const EvalContext& ctx);

// An integer argument (a position or a count) of the string and array
// operators. Int32 and Int64 are accepted as they are; a Double only when it
// is finite and whole (converted with saturation); a Double with a fraction,
// an infinity or NaN is rejected; every other kind (Boolean, Null and
// Decimal128 included) is not a number, which each caller treats in its own
// way.
struct IntegralArg {
  enum class Kind { Accepted, Rejected, NotANumber };
  Kind kind = Kind::NotANumber;
  std::int64_t value = 0;

  bool accepted() const { return kind == Kind::Accepted; }
};
IntegralArg integral_arg(const Value& v);

// An exact integer result: an Int32 when it fits in 32 bits, else an Int64
// when it fits in 64 bits, else no value. The kinds of the operands play no
// part.
EvalResult integer_result(Int128 r);

}  // namespace orvandel::core::expr

// $sqrt, $exp, $ln, $log, $log10, $pow, $degreesToRadians, $radiansToDegrees,
// the trigonometric and hyperbolic functions, $atan2 and $rand. Results are
// Doubles, except $pow of two integers, which is exact. A domain error gives
// no value rather than NaN where the operator says so.
#include <bit>
#include <cmath>
#include <numbers>
#include <random>

#include "core/expressions/numbers.hpp"
#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {
namespace {

// One argument read as a double: Null gives Null (in `early`), a kind that is
// not a machine number no value.
struct Unary {
  std::optional<double> x;
  EvalResult early;
};

Unary unary_arg(const Value& operand, const EvalContext& ctx) {
  Unary u;
  EvalResult v = eval_expr(operand, ctx);
  if (!v) return u;
  if (v->is_null()) {
    u.early = std::move(v);
    return u;
  }
  u.x = double_of(*v);
  return u;
}

EvalResult atanh_of(double x) {
  if (std::isnan(x) || std::fabs(x) > 1.0) return std::nullopt;
  if (x == 1.0) return Value(HUGE_VAL);
  if (x == -1.0) return Value(-HUGE_VAL);
  if (x >= 0.0) return Value(0.5 * std::log1p(2.0 * x / (1.0 - x)));
  return Value(-0.5 * std::log1p(-2.0 * x / (x + 1.0)));
}

// Exact power by repeated squaring; none when a product leaves 128 bits.
std::optional<Int128> exact_power(Int128 base, std::int64_t exponent) {
  Int128 acc = 1;
  for (;;) {
    if (exponent & 1) {
      std::optional<Int128> next = checked_mul(acc, base);
      if (!next) return std::nullopt;
      acc = *next;
    }
    exponent >>= 1;
    if (exponent == 0) return acc;
    std::optional<Int128> squared = checked_mul(base, base);
    if (!squared) return std::nullopt;
    base = *squared;
  }
}

}  // namespace

EvalResult eval_unary_math(const Value& operand, const EvalContext& ctx, UnaryMath fn) {
  Unary u = unary_arg(operand, ctx);
  if (!u.x) return u.early;
  const double x = *u.x;
  constexpr double pi = std::numbers::pi;
  switch (fn) {
    case UnaryMath::Sqrt:
      if (x < 0) return std::nullopt;
      return Value(std::sqrt(x));
    case UnaryMath::Exp:
      return Value(std::exp(x));
    case UnaryMath::Ln:
      if (x <= 0) return std::nullopt;
      return Value(std::log(x));
    case UnaryMath::Log10:
      if (x <= 0) return std::nullopt;
      return Value(std::log10(x));
    case UnaryMath::DegreesToRadians:
      return Value((x * pi) / 180.0);
    case UnaryMath::RadiansToDegrees:
      return Value((x * 180.0) / pi);
    case UnaryMath::Sin:
    case UnaryMath::Cos:
    case UnaryMath::Tan:
      if (!std::isfinite(x)) return std::nullopt;
      return Value(fn == UnaryMath::Sin   ? std::sin(x)
                   : fn == UnaryMath::Cos ? std::cos(x)
                                          : std::tan(x));
    case UnaryMath::Asin:
    case UnaryMath::Acos:
      if (std::isnan(x) || std::fabs(x) > 1.0) return std::nullopt;
      return Value(fn == UnaryMath::Asin ? std::asin(x) : std::acos(x));
    case UnaryMath::Atan:
      return Value(std::atan(x));
    case UnaryMath::Sinh:
      return Value(std::sinh(x));
    case UnaryMath::Cosh:
      return Value(std::cosh(x));
    case UnaryMath::Tanh:
      return Value(std::tanh(x));
    case UnaryMath::Asinh:
      return Value(std::asinh(x));
    case UnaryMath::Acosh:
      if (x < 1.0) return std::nullopt;  // NaN passes and gives NaN
      return Value(std::acosh(x));
    case UnaryMath::Atanh:
      return atanh_of(x);
  }
  return std::nullopt;
}

EvalResult eval_log(const Value& operand, const EvalContext& ctx) {
  NumberPair b = number_pair(operand, ctx);
  if (!b.args) return b.early;
  const double n = *double_of((*b.args)[0]);
  const double base = *double_of((*b.args)[1]);
  // NaN passes these tests and gives NaN.
  if (base == 1.0 || n <= 0 || base <= 0) return std::nullopt;
  return Value(std::log(n) / std::log(base));
}

EvalResult eval_pow(const Value& operand, const EvalContext& ctx) {
  NumberPair b = number_pair(operand, ctx);
  if (!b.args) return b.early;
  const Value& base = (*b.args)[0];
  const Value& exponent = (*b.args)[1];
  if (is_integer(base) && is_integer(exponent) && *integer_of(exponent) >= 0) {
    const Int128 e = *integer_of(exponent);
    if (e >= (Int128{1} << 32)) return std::nullopt;
    if (e == 0) return Value(std::int32_t{1});
    std::optional<Int128> r = exact_power(*integer_of(base), static_cast<std::int64_t>(e));
    if (!r) return std::nullopt;
    return integer_result(*r);
  }
  const double x = *double_of(base);
  const double y = *double_of(exponent);
  if (x == 0.0 && y < 0) return std::nullopt;
  return Value(std::pow(x, y));
}

EvalResult eval_atan2(const Value& operand, const EvalContext& ctx) {
  NumberPair b = number_pair(operand, ctx);
  if (!b.args) return b.early;
  return Value(std::atan2(*double_of((*b.args)[0]), *double_of((*b.args)[1])));
}

EvalResult eval_rand(const Value& operand, const EvalContext&) {
  const Document* doc = operand.as_document();
  if (!doc || !doc->empty()) return std::nullopt;
  // One generator per thread, seeded by the operating system, so that
  // concurrent evaluations share nothing.
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) | device();
  }()};
  return Value(static_cast<double>(generator() >> 11) * 0x1.0p-53);
}

}  // namespace orvandel::core::expr

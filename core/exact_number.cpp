// The exact decimal form of numbers (ExactNumber) and its order: the path
// comparisons take when machine arithmetic cannot decide a pair (Decimal128,
// or an Int64 beyond 2^53 against a Double).
#include <algorithm>
#include <string>
#include <string_view>

#include "core/bson/text.hpp"
#include "core/compare.hpp"
#include "core/decimal_text.hpp"
#include "core/numeric.hpp"

namespace orvandel::core {

namespace dt = decimal_text;

std::optional<ExactNumber> exact_number_repr(const Value& v) {
  switch (v.type()) {
    case BsonType::Double: return exact_repr_from_double(v.get<double>());
    case BsonType::Int32: return exact_repr_from_int(v.get<std::int32_t>());
    case BsonType::Int64: return exact_repr_from_int(v.get<std::int64_t>());
    case BsonType::Decimal128: return exact_repr_from_text(v.get<Decimal128>().to_string());
    default: return std::nullopt;
  }
}

ExactNumber exact_repr_from_double(double x) {
  if (x != x) return ExactNumber::nan();
  if (x == std::numeric_limits<double>::infinity()) return ExactNumber::infinity(1);
  if (x == -std::numeric_limits<double>::infinity()) return ExactNumber::infinity(-1);
  if (x == 0) return ExactNumber::zero();
  return exact_repr_from_text(display_double(x));
}

ExactNumber exact_repr_from_int(Int128 i) {
  if (i == 0) return ExactNumber::zero();
  const int sign = i < 0 ? -1 : 1;
  // The magnitude in unsigned arithmetic, so that the minimum works.
  UInt128 m = i < 0 ? UInt128{0} - static_cast<UInt128>(i) : static_cast<UInt128>(i);
  std::int64_t exponent = 0;
  while (m % 10 == 0) {
    m /= 10;
    ++exponent;
  }
  std::vector<std::uint8_t> digits;
  while (m != 0) {
    digits.push_back(static_cast<std::uint8_t>(m % 10));
    m /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return ExactNumber::finite(sign, std::move(digits), exponent);
}

ExactNumber exact_repr_from_text(std::string_view t) {
  if (dt::contains_ignoring_case(t, "nan")) return ExactNumber::nan();
  if (dt::contains_ignoring_case(t, "inf")) {
    const std::string_view s = dt::trim_ascii_space(t);
    return ExactNumber::infinity(!s.empty() && s.front() == '-' ? -1 : 1);
  }
  // Lenient parsing always reads something.
  DecimalRepr r = *dt::parse(t, dt::Mode::Lenient);
  if (r.digits.empty()) return ExactNumber::zero();
  return ExactNumber::finite(r.negative ? -1 : 1, std::move(r.digits), r.exponent);
}

Order cmp_exact_reprs(const ExactNumber& x, const ExactNumber& y) {
  using Kind = ExactNumber::Kind;
  if (x.kind == Kind::NaN || y.kind == Kind::NaN) return Order::Incomparable;
  // Position on the line: -inf, negative, zero, positive, +inf.
  const auto bucket = [](const ExactNumber& n) {
    switch (n.kind) {
      case Kind::Infinity: return n.sign < 0 ? 0 : 4;
      case Kind::Finite: return n.sign < 0 ? 1 : 3;
      default: return 2;
    }
  };
  const int bx = bucket(x);
  const int by = bucket(y);
  if (bx != by) return bx < by ? Order::Less : Order::Greater;
  if (x.kind != Kind::Finite) return Order::Equal;
  const Order m = cmp_decimal_parts(x.digits, x.exponent, y.digits, y.exponent);
  return x.sign < 0 ? reverse(m) : m;
}

Order cmp_decimal_parts(const std::vector<std::uint8_t>& digits1, std::int64_t exponent1,
                        const std::vector<std::uint8_t>& digits2, std::int64_t exponent2) {
  // 128 bits: the adjusted exponent of a saturated exponent does not fit 64.
  const Int128 a1 = static_cast<Int128>(digits1.size()) + exponent1;
  const Int128 a2 = static_cast<Int128>(digits2.size()) + exponent2;
  if (a1 != a2) return a1 < a2 ? Order::Less : Order::Greater;
  if (digits1 != digits2) return digits1 < digits2 ? Order::Less : Order::Greater;
  return Order::Equal;
}

}  // namespace orvandel::core

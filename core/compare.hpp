// Ordering and equality of values: the canonical type order, the query type
// order, and the exact decimal form numbers fall back to when machine
// arithmetic cannot decide a pair.
//
// Contract: every function is pure and thread-safe; none throws. The
// recursion into arrays and documents follows the value's own nesting, which
// the decoder and every run-time builder keep within kMaxNestingDepth.
//
// Four comparisons with different contracts:
//  - compare_values: Less/Equal/Greater for every pair, canonical type order.
//    NOT a strict weak ordering (a NaN is Equal to every number; rank-5 values
//    of different kinds are Equal to each other). Sort with
//    core::stable_merge_sort (merge_sort.hpp), never std::sort.
//  - value_less_than: strict "a before b" in the query type order, or
//    unsupported.
//  - values_equal: deep equality, numbers across types, booleans as 0/1, or
//    unsupported.
//  - compare_scalars: order of scalars (Incomparable included), or
//    unsupported.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "core/outcome.hpp"

namespace orvandel::core {

// The order of two values. Functions that may meet a value they do not
// handle answer Outcome<Order> (outcome.hpp).
enum class Order : std::uint8_t {
  Less,
  Equal,
  Greater,
  // Both values are handled but have no order against each other (a NaN, or
  // kinds that are not ordered against each other); callers treat the
  // comparison as false.
  Incomparable,
};
static_assert(kRegisterSized<Order>);

// Less <-> Greater; every other order unchanged.
constexpr Order reverse(Order c) {
  if (c == Order::Less) return Order::Greater;
  if (c == Order::Greater) return Order::Less;
  return c;
}

// The exact decimal form of a number: sign x digits x 10^exponent.
struct ExactNumber {
  enum class Kind : std::uint8_t { NaN, Infinity, Zero, Finite };

  Kind kind = Kind::Zero;
  // +1 or -1; meaningful for Infinity and Finite.
  int sign = 1;
  // Finite only: digit values 0..9, non-empty, no leading and no trailing 0.
  std::vector<std::uint8_t> digits;
  std::int64_t exponent = 0;

  static ExactNumber nan() { return {Kind::NaN, 1, {}, 0}; }
  static ExactNumber infinity(int sign) { return {Kind::Infinity, sign, {}, 0}; }
  static ExactNumber zero() { return {Kind::Zero, 1, {}, 0}; }
  static ExactNumber finite(int sign, std::vector<std::uint8_t> digits, std::int64_t exponent) {
    return {Kind::Finite, sign, std::move(digits), exponent};
  }
  bool operator==(const ExactNumber&) const = default;
};

// Type ranks. The canonical table serves compare_values; the query table
// serves value_less_than and has no rank for a DBPointer.
int canonical_type_rank(const Value& v);
std::optional<int> query_type_rank(const Value& v);

// Only ever Less, Equal or Greater.
Order compare_values(const Value& a, const Value& b);
// The document and array steps of compare_values.
Order compare_documents(const Document& a, const Document& b);
Order compare_arrays(const Array& a, const Array& b);

Outcome<bool> value_less_than(const Value& a, const Value& b);
Outcome<bool> values_equal(const Value& a, const Value& b);
Outcome<Order> compare_scalars(const Value& a, const Value& b);

// Whether compare_values is a total order over values like this one (no NaN,
// booleans, decimals, ...); asked before relying on it for set semantics.
bool is_supported_for_compare(const Value& v);

// Machine-arithmetic comparison of two numbers: Less/Equal/Greater;
// Incomparable when a NaN is involved; unsupported when not decided (not two
// machine numbers, a Decimal128, or an Int64 beyond +-2^53 against a Double).
Outcome<Order> cmp_numbers_fast(const Value& a, const Value& b);
// cmp_numbers_fast with a Boolean on either side read as Int32 0 or 1.
Outcome<Order> cmp_numbers_bool_as_int(const Value& a, const Value& b);

// None for every non-numeric value.
std::optional<ExactNumber> exact_number_repr(const Value& v);
ExactNumber exact_repr_from_double(double x);
ExactNumber exact_repr_from_int(__int128 i);
// Lenient: stray characters are skipped and an unreadable exponent reads as 0.
ExactNumber exact_repr_from_text(std::string_view t);
// Incomparable when either is NaN.
Order cmp_exact_reprs(const ExactNumber& x, const ExactNumber& y);
// Magnitude order of two Finite payloads.
Order cmp_decimal_parts(const std::vector<std::uint8_t>& digits1, std::int64_t exponent1,
                        const std::vector<std::uint8_t>& digits2, std::int64_t exponent2);

}  // namespace orvandel::core

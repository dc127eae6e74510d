/*
 * Matches numbers by remainder or by bit pattern after converting them to 64-bit integers.
 * match_mod and match_bits each decode their operand once, before looking at candidates, so a bad
 * operand is unsupported even when the path found nothing. match_mod then leaves the walk to
 * first_decisive, while match_bits loops itself and calls the test it was given, which
 * bit_test_for can supply by name.
 */
#include "core/query/bit_ops.hpp"

#include <cmath>
#include <optional>

#include "core/numeric.hpp"

namespace orvandel::core {
namespace {

// An Int32, an Int64, or a finite Double truncated toward zero (saturating).
std::optional<std::int64_t> truncated_integer(const Value& v) {
  switch (v.type()) {
    case BsonType::Int32:
      return v.get<std::int32_t>();
    case BsonType::Int64:
      return v.get<std::int64_t>();
    case BsonType::Double: {
      const double d = v.get<double>();
      // Refused first because the cast would turn NaN into 0 and an infinity into a limit of the
      // range. Finite values pass: -2.7 gives -2.
      if (!std::isfinite(d)) return std::nullopt;
      return saturating_i64(d);
    }
    default:
      return std::nullopt;
  }
}

// An Int32, an Int64, or a finite Double without a fractional part.
std::optional<std::int64_t> integral_number(const Value& v) {
  // Only a Double can have a fraction; other types go straight to truncated_integer, which rejects
  // non-numbers.
  if (const double* d = v.get_if<double>()) {
    if (!std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
  }
  return truncated_integer(v);
}

std::optional<std::uint64_t> bit_mask(const Value& value) {
  switch (value.type()) {
    case BsonType::Int32:
    case BsonType::Int64: {
      const std::int64_t m = *truncated_integer(value);
      if (m < 0) return std::nullopt;
      return static_cast<std::uint64_t>(m);
    }
    case BsonType::Double: {
      const double d = value.get<double>();
      if (!std::isfinite(d) || d < 0 || std::trunc(d) != d) return std::nullopt;
      // Cast to unsigned so that masks from 2^63 up keep their top bit; saturating_i64 would clamp
      // 2^63 to 2^63 - 1.
      return saturating_cast<std::uint64_t>(d);
    }
    case BsonType::Array: {
      std::uint64_t mask = 0;
      for (const Value& element : value.get<Array>()) {
        const std::optional<std::int64_t> position = integral_number(element);
        // The upper bound also keeps the shift below defined, as shifting by 64 or more is not.
        if (!position || *position < 0 || *position > 63) return std::nullopt;
        // Repeated positions do no harm: [0, 3, 3] gives 1 | 8 = 9. An empty array gives mask 0.
        mask |= std::uint64_t{1} << *position;
      }
      return mask;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

Outcome<bool> match_mod(const PathValues& path_values, const Value& value) {
  const Array* args = value.as_array();
  if (!args || args->size() < 2) return unsupported;
  const std::optional<std::int64_t> divisor = truncated_integer((*args)[0]);
  // Tested after truncation, so a divisor of 0.5 becomes 0 and is unsupported.
  if (!divisor || *divisor == 0) return unsupported;
  const Value& r = (*args)[1];
  std::optional<std::int64_t> remainder;
  if (r.is<std::int32_t>() || r.is<std::int64_t>()) remainder = truncated_integer(r);

  return first_decisive(path_values, [&](const Value& v) -> Outcome<bool> {
    // Comes before the remainder test, so a Decimal128 is unsupported even when the remainder
    // could match nothing.
    if (v.is<Decimal128>()) return unsupported;
    if (!remainder) return false;
    const std::optional<std::int64_t> x = truncated_integer(v);
    // An empty x must be ruled out before it is read. For [4, 3], 7.9 becomes 7 and matches; -7
    // gives -3 and does not.
    return x && checked_rem(*x, *divisor) == remainder;
  });
}

// mask & ~value leaves the mask bits that value lacks: for value 5 and mask 6 that is 2, so this
// fails and bits_any_clear passes. With mask 0, both "all" tests pass and both "any" tests fail.
bool bits_all_set(std::uint64_t value, std::uint64_t mask) { return (mask & ~value) == 0; }
bool bits_any_set(std::uint64_t value, std::uint64_t mask) { return (value & mask) != 0; }
bool bits_all_clear(std::uint64_t value, std::uint64_t mask) { return (value & mask) == 0; }
bool bits_any_clear(std::uint64_t value, std::uint64_t mask) { return (mask & ~value) != 0; }

BitTest bit_test_for(std::string_view name) {
  if (name == "$bitsAllSet") return bits_all_set;
  if (name == "$bitsAnySet") return bits_any_set;
  if (name == "$bitsAllClear") return bits_all_clear;
  if (name == "$bitsAnyClear") return bits_any_clear;
  return nullptr;
}

// Calls test without checking it, so the caller must not pass the null that bit_test_for gives for
// an unknown name.
Outcome<bool> match_bits(const PathValues& path_values, const Value& value, BitTest test) {
  const std::optional<std::uint64_t> mask = bit_mask(value);
  if (!mask) return unsupported;
  for (const Value* candidate : path_values) {
    if (candidate == nullptr) continue;
    // A Double such as 5.0 is skipped here, although match_mod accepts one.
    if (!candidate->is<std::int32_t>() && !candidate->is<std::int64_t>()) continue;
    const std::int64_t x = *truncated_integer(*candidate);
    // Order matters: a candidate that passes earlier returns true before a negative one is seen.
    if (x < 0) return unsupported;
    if (test(static_cast<std::uint64_t>(x), *mask)) return true;
  }
  return false;
}

}  // namespace orvandel::core

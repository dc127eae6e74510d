// Integer arithmetic with defined results on every input: saturating
// float-to-integer casts (NaN gives 0), wrapping arithmetic (two's
// complement modulo 2^N) and checked arithmetic (none on overflow).
//
// Every conversion of a client double to an integer and every integer
// operation that can overflow goes through these, so that no input reaches
// undefined behaviour.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace orvandel::core {

using Int128 = __int128;
using UInt128 = unsigned __int128;

namespace numeric_detail {
template <class T>
concept Integer = std::integral<T> || std::same_as<T, Int128> || std::same_as<T, UInt128>;

template <Integer T>
constexpr T max_of() {
  if constexpr (std::same_as<T, Int128>) return static_cast<Int128>(~UInt128{0} >> 1);
  else if constexpr (std::same_as<T, UInt128>) return ~UInt128{0};
  else return std::numeric_limits<T>::max();
}
template <Integer T>
constexpr T min_of() {
  if constexpr (std::same_as<T, Int128>) return -max_of<Int128>() - 1;
  else if constexpr (std::same_as<T, UInt128>) return 0;
  else return std::numeric_limits<T>::min();
}
template <Integer T>
constexpr bool is_signed() {
  if constexpr (std::same_as<T, Int128>) return true;
  else if constexpr (std::same_as<T, UInt128>) return false;
  else return std::is_signed_v<T>;
}
template <Integer T>
using Unsigned = std::conditional_t<std::same_as<T, Int128> || std::same_as<T, UInt128>, UInt128,
                                    std::make_unsigned_t<T>>;
}  // namespace numeric_detail

// x truncated toward zero, clamped to T's range; NaN gives 0.
template <numeric_detail::Integer T>
constexpr T saturating_cast(double x) {
  using namespace numeric_detail;
  if (x != x) return 0;  // NaN
  // min_of is 0 or -2^k and max_of + 1 is 2^k: both exact as doubles, so
  // the comparisons are exact.
  constexpr double lo = static_cast<double>(min_of<T>());
  constexpr double hi_exclusive = static_cast<double>(max_of<T>() / 2 + 1) * 2.0;
  if (x <= lo) return min_of<T>();
  if (x >= hi_exclusive) return max_of<T>();
  return static_cast<T>(x);
}

constexpr std::int64_t saturating_i64(double x) { return saturating_cast<std::int64_t>(x); }
constexpr std::int32_t saturating_i32(double x) { return saturating_cast<std::int32_t>(x); }

// Integer to another integer type, clamped to its range.
template <numeric_detail::Integer To, numeric_detail::Integer From>
constexpr To saturating_narrow(From v) {
  using namespace numeric_detail;
  if constexpr (is_signed<From>()) {
    if (v < 0) {
      if constexpr (!is_signed<To>()) {
        return 0;
      } else {
        return static_cast<Int128>(v) < static_cast<Int128>(min_of<To>()) ? min_of<To>()
                                                                           : static_cast<To>(v);
      }
    }
  }
  return static_cast<UInt128>(v) > static_cast<UInt128>(max_of<To>()) ? max_of<To>()
                                                                      : static_cast<To>(v);
}

template <numeric_detail::Integer T>
constexpr T wrapping_add(T a, T b) {
  using U = numeric_detail::Unsigned<T>;
  return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
}

template <numeric_detail::Integer T>
constexpr std::optional<T> checked_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <numeric_detail::Integer T>
constexpr std::optional<T> checked_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <numeric_detail::Integer T>
constexpr std::optional<T> checked_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <numeric_detail::Integer T>
constexpr std::optional<T> checked_neg(T a) {
  return checked_sub<T>(T{0}, a);
}
// Remainder with the sign of a; none for a zero divisor. MIN % -1 is 0.
template <numeric_detail::Integer T>
constexpr std::optional<T> checked_rem(T a, T b) {
  if (b == 0) return std::nullopt;
  if constexpr (numeric_detail::is_signed<T>()) {
    if (b == T(-1)) return T{0};
  }
  return static_cast<T>(a % b);
}

template <numeric_detail::Integer T>
constexpr T saturating_add(T a, T b) {
  if (auto r = checked_add(a, b)) return *r;
  if constexpr (numeric_detail::is_signed<T>()) {
    return b < 0 ? numeric_detail::min_of<T>() : numeric_detail::max_of<T>();
  } else {
    return numeric_detail::max_of<T>();
  }
}
template <numeric_detail::Integer T>
constexpr T saturating_sub(T a, T b) {
  if (auto r = checked_sub(a, b)) return *r;
  if constexpr (numeric_detail::is_signed<T>()) {
    return b > 0 ? numeric_detail::min_of<T>() : numeric_detail::max_of<T>();
  } else {
    return T{0};
  }
}
template <numeric_detail::Integer T>
constexpr T saturating_mul(T a, T b) {
  if (auto r = checked_mul(a, b)) return *r;
  if constexpr (numeric_detail::is_signed<T>()) {
    return ((a < 0) != (b < 0)) ? numeric_detail::min_of<T>() : numeric_detail::max_of<T>();
  } else {
    return numeric_detail::max_of<T>();
  }
}

}  // namespace orvandel::core

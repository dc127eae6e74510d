/*
 * Reads environment variables as text, switches or strict decimal numbers. The numeric readers
 * pass through env_text and then parse_strict, so an unset variable, invalid UTF-8 and a malformed
 * number all end as nullopt, and a caller cannot tell them apart. env_present alone looks at the
 * raw variable.
 */
#include "storage/common/env.hpp"

#include <cstdlib>
#include <limits>

#include "core/bson/text.hpp"

namespace orvandel::storage {
namespace {

// Digits after an optional sign, accumulated without overflow.
template <class T>
std::optional<T> parse_strict(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // For an unsigned target any minus sign is refused, "-0" included.
    if (negative && !std::numeric_limits<T>::is_signed) return std::nullopt;
    text.remove_prefix(1);
  }
  // Catches the empty text and a lone sign, which would otherwise read as 0.
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    T digit = static_cast<T>(ch - '0');
    T next;
    // Negative numbers are accumulated downwards so that the minimum fits.
    if (__builtin_mul_overflow(value, T{10}, &next)) return std::nullopt;
    // The sign is applied digit by digit: "-12" goes 0, -1, -10, -12. Negating at the end would
    // overflow for the signed minimum, whose magnitude has no positive counterpart.
    if (negative ? __builtin_sub_overflow(next, digit, &value)
                 : __builtin_add_overflow(next, digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view value(raw);
  if (!core::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool env_is_one(const char* name) {
  auto value = env_text(name);
  return value && *value == "1";
}

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::int64_t> parse_env_i64(std::string_view text) {
  return parse_strict<std::int64_t>(text);
}

std::optional<std::uint64_t> parse_env_u64(std::string_view text) {
  return parse_strict<std::uint64_t>(text);
}

std::optional<std::int64_t> env_i64(const char* name) {
  auto value = env_text(name);
  return value ? parse_env_i64(*value) : std::nullopt;
}

std::optional<std::uint64_t> env_u64(const char* name) {
  auto value = env_text(name);
  return value ? parse_env_u64(*value) : std::nullopt;
}

}  // namespace orvandel::storage

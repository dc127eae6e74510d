/*
 * Splits decimal text into a sign, digit values and a power of ten without going through binary
 * floating point, so no digit is lost. The parser trims spaces, takes the sign, cuts off the
 * exponent and then the fraction, gathers the digits and moves the point into the exponent. For
 * "1.50e3" it gathers 150 with exponent 3 - 2 = 1, then drops the last zero to give 15 and 2. It
 * does not recognise NaN or infinity words, so callers look for those first.
 */
#include "core/decimal_text.hpp"

#include <algorithm>

#include "core/numeric.hpp"

namespace orvandel::core::decimal_text {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A signed 64-bit decimal with an optional sign; none when empty, a lone
// sign, a stray character or out of range.
std::optional<std::int64_t> parse_i64(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::int64_t digit = c - '0';
    // Accumulate toward the sign so that the minimum is reachable.
    auto next = checked_mul<std::int64_t>(v, 10);
    if (next) next = negative ? checked_sub(*next, digit) : checked_add(*next, digit);
    if (!next) return std::nullopt;
    v = *next;
  }
  return v;
}

}  // namespace

// Returns a view into the same characters; text of nothing but spaces gives an empty view.
std::string_view trim_ascii_space(std::string_view t) {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  return t;
}

// Only the text is folded, so a needle with an upper-case letter cannot match.
bool contains_ignoring_case(std::string_view text, std::string_view lower_needle) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  };
  const auto it = std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                              [&](char a, char b) { return lower(a) == b; });
  return it != text.end();
}

std::optional<DecimalRepr> parse(std::string_view text, Mode mode) {
  const bool strict = mode == Mode::Strict;
  text = trim_ascii_space(text);
  DecimalRepr out;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    out.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string_view mantissa = text;
  // The exponent is cut off before the point is looked for, so "1e2.5" has an unreadable exponent
  // rather than a fraction.
  if (const auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    const auto exponent = parse_i64(text.substr(e + 1));
    if (!exponent && strict) return std::nullopt;
    out.exponent = exponent.value_or(0);
  }
  std::string_view fraction;
  if (const auto dot = mantissa.find('.'); dot != std::string_view::npos) {
    fraction = mantissa.substr(dot + 1);
    mantissa = mantissa.substr(0, dot);
  }
  // Both parts fill one digit list: "0.05" leaves the single digit 5, and the two fraction places
  // make the exponent -2.
  for (std::string_view part : {mantissa, fraction}) {
    for (char c : part) {
      if (c < '0' || c > '9') {
        if (strict) return std::nullopt;
        continue;
      }
      // Leading zeros are dropped as they come.
      if (!out.digits.empty() || c != '0') out.digits.push_back(static_cast<std::uint8_t>(c - '0'));
    }
  }
  // Zeros such as "0e5" and "0.00" all end with exponent 0, though a minus sign is kept. Returning
  // here also keeps back() below off an empty list.
  if (out.digits.empty()) {
    out.exponent = 0;
    return out;
  }
  // Exponents far beyond any real number's saturate instead of wrapping, so
  // that they keep their order.
  out.exponent = saturating_sub<std::int64_t>(out.exponent,
                                              static_cast<std::int64_t>(fraction.size()));
  // Stops at the latest on the first digit, which is not zero.
  while (out.digits.back() == 0) {
    out.digits.pop_back();
    out.exponent = saturating_add<std::int64_t>(out.exponent, 1);
  }
  return out;
}

}  // namespace orvandel::core::decimal_text

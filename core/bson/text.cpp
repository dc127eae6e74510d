/*
 * Turns doubles and BSON values into text and checks UTF-8. Both double formats start from the
 * same shortest digits and exponent and differ in how they lay them out. Debug text is built by
 * appending to one string: a visitor handles the value's type and calls append_debug() again for
 * nested values, so the recursion goes as deep as the value nests. The public functions at the end
 * wrap these helpers.
 */
#include "core/bson/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/bson/civil_date.hpp"

namespace orvandel::core {

namespace {

// Shortest round-trip digits of a finite double and its decimal exponent:
// the value is d[0].d[1]d[2]... times ten to the power `exponent`.
struct ShortestDigits {
  bool negative;
  std::string digits;
  int exponent;
};

// Takes apart the scientific form from std::to_chars, which without a precision gives the shortest
// digits that round-trip: 1250.0 prints as "1.25e+03" and becomes digits "125", exponent 3. The
// input must be finite, so callers test non_finite() first.
ShortestDigits shortest_digits(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, end - buf);
  ShortestDigits out{false, {}, 0};
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  std::string_view exp = text.substr(e + 1);
  // std::from_chars doesn't accept a leading plus sign; left in place, it would make the parse
  // fail and the exponent stay 0.
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
  return out;
}

// Places the point by the exponent. Digits "125" give "1250" with exponent 3 (one zero added),
// "12.5" with exponent 1 and "0.0125" with exponent -2 (one zero after the point).
std::string positional(const ShortestDigits& s) {
  std::string out = s.negative ? "-" : "";
  const int n = static_cast<int>(s.digits.size());
  if (s.exponent >= 0) {
    if (n <= s.exponent + 1) {
      out += s.digits;
      out.append(static_cast<std::size_t>(s.exponent + 1 - n), '0');
    } else {
      out.append(s.digits, 0, s.exponent + 1);
      out.push_back('.');
      out.append(s.digits, s.exponent + 1);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
    out += s.digits;
  }
  return out;
}

// Returns null for a finite number, which tells the caller to go on to the digits. The sign of a
// NaN is not shown.
const char* non_finite(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  return nullptr;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The step through uint8_t keeps bytes from 0x80 up from being sign-extended, which would set
  // bits belonging to the neighbouring bytes.
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 0x3F]);
  }
  // One or two bytes left over are padded with zero bits, and "=" fills the group to four
  // characters. The single byte 0x4D gives "TQ==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::string binary_subtype_name(std::uint8_t subtype) {
  static constexpr const char* kNames[] = {"Generic", "Function",  "BinaryOld",
                                           "UuidOld", "Uuid",      "Md5",
                                           "Encrypted", "Column",  "Sensitive"};
  // Subtypes past the table show their number: 9 gives "Reserved(9)" and 128 gives
  // "UserDefined(128)".
  if (subtype < std::size(kNames)) return kNames[subtype];
  const char* kind = subtype >= 0x80 ? "UserDefined" : "Reserved";
  return std::string(kind) + "(" + std::to_string(subtype) + ")";
}

// The date-time as the original system's time library displays a UTC
// instant: "1970-01-01 0:00:00.0 +00:00:00" (hour unpadded, fraction without
// trailing zeros but at least one digit). Outside years -9999..9999 that
// library has no date, and the raw milliseconds are shown instead.
std::string datetime_text(std::int64_t millis) {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  std::int64_t days = millis / kMsPerDay;
  std::int64_t ms_of_day = millis % kMsPerDay;
  // C++ division rounds toward zero, so instants before 1970 need moving to the previous day. For
  // -1 ms, day 0 and remainder -1 become day -1 and 86399999, which is 1969-12-31 23:59:59.999.
  if (ms_of_day < 0) {
    ms_of_day += kMsPerDay;
    days -= 1;
  }
  const auto [year, month, day] = civil_from_days(days);
  if (year < -9999 || year > 9999) return std::to_string(millis);

  std::int64_t frac = ms_of_day % 1000;
  int width = 3;
  // The width shrinks with each dropped zero so that leading zeros survive: 500 ms prints as "5",
  // 50 ms as "05" and 0 ms as "0".
  while (width > 1 && frac % 10 == 0) {
    frac /= 10;
    --width;
  }
  const std::int64_t secs = ms_of_day / 1000;
  char buf[80];
  // The year's width counts the minus sign, so a negative year gets 5 and still shows four digits,
  // as in -0044.
  std::snprintf(buf, sizeof buf, "%0*lld-%02lld-%02lld %lld:%02lld:%02lld.%0*lld +00:00:00",
                year < 0 ? 5 : 4, static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60), width,
                static_cast<long long>(frac));
  return buf;
}

// Declared ahead because documents and values print each other recursively.
void append_debug(std::string& out, const Value& value);

void append_debug(std::string& out, const Document& document) {
  out += "Document({";
  bool first = true;
  for (const Field& f : document) {
    if (!first) out += ", ";
    first = false;
    out += debug_quote(f.name);
    out += ": ";
    append_debug(out, f.value);
  }
  out += "})";
}

// Takes one overload per variant alternative and appends to the caller's string, so nested output
// needs no temporary for each level.
struct DebugVisitor {
  std::string& out;

  void operator()(double d) { out += "Double(" + debug_double(d) + ")"; }
  void operator()(const std::string& s) { out += "String(" + debug_quote(s) + ")"; }
  void operator()(const Document& d) { append_debug(out, d); }
  void operator()(const Array& a) {
    out += "Array([";
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i > 0) out += ", ";
      append_debug(out, a[i]);
    }
    out += "])";
  }
  void operator()(const Binary& b) {
    out += "Binary { subtype: " + binary_subtype_name(b.subtype) + ", bytes: " + base64(b.bytes) +
           " }";
  }
  void operator()(Undefined) { out += "Undefined"; }
  void operator()(const ObjectId& o) { out += "ObjectId(\"" + o.hex() + "\")"; }
  void operator()(bool b) { out += b ? "Boolean(true)" : "Boolean(false)"; }
  void operator()(DateTime d) { out += "DateTime(" + datetime_text(d.millis) + ")"; }
  void operator()(Null) { out += "Null"; }
  void operator()(const Regex& r) {
    out += "Regex { pattern: " + debug_quote(r.pattern) + ", options: " + debug_quote(r.options) +
           " }";
  }
  void operator()(const DbPointer& p) {
    out += "DbPointer { namespace: " + debug_quote(p.ns) + ", id: ObjectId(\"" + p.id.hex() +
           "\") }";
  }
  void operator()(const JavaScriptCode& c) { out += "JavaScriptCode(" + debug_quote(c.code) + ")"; }
  void operator()(const Symbol& s) { out += "Symbol(" + debug_quote(s.symbol) + ")"; }
  void operator()(const JavaScriptCodeWithScope& c) {
    out += "JavaScriptCodeWithScope { code: " + debug_quote(c.code) + ", scope: ";
    append_debug(out, c.scope);
    out += " }";
  }
  void operator()(std::int32_t i) { out += "Int32(" + std::to_string(i) + ")"; }
  void operator()(Timestamp t) {
    out += "Timestamp { time: " + std::to_string(t.time) +
           ", increment: " + std::to_string(t.increment) + " }";
  }
  void operator()(std::int64_t i) { out += "Int64(" + std::to_string(i) + ")"; }
  void operator()(const Decimal128& d) { out += "Decimal128(" + d.to_string() + ")"; }
  void operator()(MinKey) { out += "MinKey"; }
  void operator()(MaxKey) { out += "MaxKey"; }
};

void append_debug(std::string& out, const Value& value) {
  std::visit(DebugVisitor{out}, value.variant());
}

}  // namespace

// Stops at the first bad sequence; empty input is valid.
bool valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<std::uint8_t>(s[pos]) < 0x80) {  // ASCII runs are the common case
      ++pos;
      continue;
    }
    std::size_t consumed = 0;
    if (detail::valid_sequence(s, pos, consumed) == 0) return false;
    pos += consumed;
  }
  return true;
}

std::string display_double(double d) {
  if (const char* text = non_finite(d)) return text;
  return positional(shortest_digits(d));
}

std::string debug_double(double d) {
  if (const char* text = non_finite(d)) return text;
  const ShortestDigits s = shortest_digits(d);
  const double magnitude = std::fabs(d);
  // Zero is excluded by name, since it is below 1e-4 but must print as "0.0". For -2.5e20 the
  // digits are "25" and the exponent 20, giving "-2.5e20"; a single digit gets no point, as in
  // "1e16".
  if (magnitude >= 1e16 || (magnitude != 0 && magnitude < 1e-4)) {
    std::string out = s.negative ? "-" : "";
    out.push_back(s.digits[0]);
    if (s.digits.size() > 1) {
      out.push_back('.');
      out.append(s.digits, 1);
    }
    out += 'e';
    out += std::to_string(s.exponent);
    return out;
  }
  std::string out = positional(s);
  // No point in the positional text means a whole number, so 100.0 becomes "100.0" rather than
  // "100", which would look like an integer.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string debug_text(const Value& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

std::string debug_text(const Document& document) {
  std::string out;
  append_debug(out, document);
  return out;
}

}  // namespace orvandel::core

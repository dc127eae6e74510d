// $dateFromString: a date read from text, either by a format of %
// specifiers or in one of four fixed ISO 8601 forms (YYYY-MM-DD,
// YYYY-MM-DDTHH:MM:SS, the same with Z or with a ±HH:MM offset).
//
// A format becomes a regular expression with one named group per specifier,
// matched case-insensitively against the whole text; among alternatives the
// first that lets the whole pattern match wins (%H%M reads 123 as 12:03).
// Digits are the Unicode decimal digits (\p{Nd}) and a run of whitespace in
// the format matches one or more White_Space characters; a group whose text
// is not made of ASCII digits counts as absent.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "core/expressions/code_points.hpp"
#include "core/expressions/date_operators.hpp"
#include "core/expressions/time_zone.hpp"
#include "core/regexutil.hpp"

namespace orvandel::core::expr {
namespace {

struct Specifier {
  char letter;
  std::string_view group;
};

constexpr std::array<Specifier, 8> kSpecifiers{{
    {'Y', R"((?P<Y>\p{Nd}\p{Nd}\p{Nd}\p{Nd}))"},
    {'y', R"((?P<y>\p{Nd}\p{Nd}))"},
    {'m', R"((?P<m>1[0-2]|0[1-9]|[1-9]))"},
    {'d', R"((?P<d>3[0-1]|[1-2]\p{Nd}|0[1-9]|[1-9]| [1-9]))"},
    {'H', R"((?P<H>2[0-3]|[0-1]\p{Nd}|\p{Nd}))"},
    {'M', R"((?P<M>[0-5]\p{Nd}|\p{Nd}))"},
    {'S', R"((?P<S>6[0-1]|[0-5]\p{Nd}|\p{Nd}))"},
    {'j', R"((?P<j>36[0-6]|3[0-5]\p{Nd}|[1-2]\p{Nd}\p{Nd}|0[1-9]\p{Nd}|00[1-9]|[1-9]\p{Nd}|0[1-9]|[1-9]))"},
}};

// The characters with the Unicode White_Space property, as a class.
constexpr std::string_view kWhiteSpaceRun =
    R"([\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]+)";

bool is_white_space(char32_t c) {
  return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point at `i` of valid UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  n = std::min(n, s.size() - i);
  char32_t c = n == 1 ? b0 : b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = decode_at(s, 0);
    if (!is_white_space(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && is_continuation_byte(static_cast<unsigned char>(s[start]))) --start;
    if (!is_white_space(decode_at(s, start).first)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// ASCII digits only, at least one.
std::optional<std::int64_t> ascii_number(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The pattern of a format and the specifier letter of each group in order;
// none for an unknown specifier or a '%' at the end.
struct FormatPattern {
  std::string pattern;
  std::string groups;
};

std::optional<FormatPattern> pattern_of_format(std::string_view format) {
  FormatPattern out{"(?i)\\A", {}};
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] == '%') {
      if (i + 1 == format.size()) return std::nullopt;
      const char letter = format[i + 1];
      i += 2;
      if (letter == '%') {
        out.pattern += "%";
        continue;
      }
      const Specifier* spec = nullptr;
      for (const Specifier& s : kSpecifiers)
        if (s.letter == letter) spec = &s;
      // A repeated specifier would repeat a group name.
      if (spec == nullptr || out.groups.find(letter) != std::string::npos) return std::nullopt;
      out.pattern += spec->group;
      out.groups += letter;
      continue;
    }
    auto [c, n] = decode_at(format, i);
    if (is_white_space(c)) {
      out.pattern += kWhiteSpaceRun;
      i += n;
      while (i < format.size()) {
        auto [next, m] = decode_at(format, i);
        if (!is_white_space(next)) break;
        i += m;
      }
      continue;
    }
    const auto byte = static_cast<unsigned char>(format[i]);
    if (byte >= 0x80 || std::isalnum(byte)) {
      out.pattern.append(format.substr(i, n));
    } else if (std::ispunct(byte)) {
      // An escaped ASCII symbol is literal in every regular-expression
      // syntax.
      out.pattern += '\\';
      out.pattern += static_cast<char>(byte);
    } else {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      out.pattern += "\\x{";
      out.pattern += kHex[byte >> 4];
      out.pattern += kHex[byte & 0xF];
      out.pattern += '}';
    }
    i += n;
  }
  out.pattern += "\\z";
  return out;
}

// The instant a format reads from the text (as if in UTC); none when the
// text does not match or names no valid date.
std::optional<Int128> parse_with_format(std::string_view format, std::string_view text) {
  auto pattern = pattern_of_format(format);
  if (!pattern) return std::nullopt;
  auto re = compile_regex(Value(pattern->pattern));
  if (!re || re->capture_count() != static_cast<int>(pattern->groups.size())) return std::nullopt;
  auto match = regex_captures(*re, text);
  if (!match || !*match) return std::nullopt;

  struct Group {
    bool took_part = false;
    std::optional<std::int64_t> value;
  };
  std::array<Group, 128> groups{};
  for (std::size_t g = 0; g < pattern->groups.size(); ++g) {
    const std::optional<std::string>& capture = (*match)->captures[g];
    if (!capture) continue;
    Group& group = groups[static_cast<unsigned char>(pattern->groups[g])];
    group.took_part = true;
    group.value = ascii_number(trim_white_space(*capture));
  }
  const auto value = [&](char letter) { return groups[static_cast<unsigned char>(letter)].value; };

  std::int64_t year = 1900;
  if (auto y = value('Y')) {
    year = *y;
  } else if (auto yy = value('y')) {
    year = *yy > 68 ? 1900 + *yy : 2000 + *yy;
  }
  std::int64_t month = value('m').value_or(1);
  std::int64_t day = value('d').value_or(1);
  if (auto j = value('j')) {
    if (groups['m'].took_part || groups['d'].took_part) return std::nullopt;
    const CivilDate date = civil_from_days(days_from_civil(year, 1, 1) + *j - 1);
    if (date.year != year) return std::nullopt;
    month = date.month;
    day = date.day;
  }
  const std::int64_t hour = value('H').value_or(0);
  const std::int64_t minute = value('M').value_or(0);
  const std::int64_t second = value('S').value_or(0);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, static_cast<int>(month)) ||
      second > 59)
    return std::nullopt;
  return Int128{days_from_civil(year, month, day)} * kMsPerDay + hour * kMsPerHour +
         minute * kMsPerMinute + second * kMsPerSecond;
}

// The digits from `start` to `end`, ASCII only and not empty.
std::optional<std::int64_t> parse_i64_substring(std::string_view s, std::size_t start,
                                                std::size_t end) {
  return ascii_number(s.substr(start, end - start));
}

// YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, as if in UTC.
std::optional<Int128> parse_iso_date_local(std::string_view s) {
  if ((s.size() != 10 && s.size() != 19) || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto year = parse_i64_substring(s, 0, 4);
  auto month = parse_i64_substring(s, 5, 7);
  auto day = parse_i64_substring(s, 8, 10);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 ||
      *day > days_in_month(*year, static_cast<int>(*month)))
    return std::nullopt;
  Int128 ms = Int128{days_from_civil(*year, *month, *day)} * kMsPerDay;
  if (s.size() == 19) {
    if (s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
    auto hour = parse_i64_substring(s, 11, 13);
    auto minute = parse_i64_substring(s, 14, 16);
    auto second = parse_i64_substring(s, 17, 19);
    if (!hour || !minute || !second || *hour >= 24 || *minute >= 60 || *second >= 60)
      return std::nullopt;
    ms += *hour * kMsPerHour + *minute * kMsPerMinute + *second * kMsPerSecond;
  }
  return ms;
}

// One of the four fixed forms; the 10- and 19-character forms as if in UTC.
std::optional<Int128> parse_iso_date_string(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.back() == 'Z') {
    if (s.size() != 20) return std::nullopt;
    return parse_iso_date_local(s.substr(0, 19));
  }
  if (s.size() == 25) {
    if ((s[19] != '+' && s[19] != '-') || s[22] != ':') return std::nullopt;
    auto hours = parse_i64_substring(s, 20, 22);
    auto minutes = parse_i64_substring(s, 23, 25);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    auto local = parse_iso_date_local(s.substr(0, 19));
    if (!local) return std::nullopt;
    const Int128 offset = (*hours * 60 + *minutes) * kMsPerMinute;
    return s[19] == '+' ? *local - offset : *local + offset;
  }
  return parse_iso_date_local(s);
}

// Whether the fixed form carries its own offset, so that the time-zone
// argument does not apply.
bool carries_offset(std::string_view s) {
  return (!s.empty() && s.back() == 'Z') || (s.size() == 25 && (s[19] == '+' || s[19] == '-'));
}

}  // namespace

EvalResult eval_date_from_string(const Value& operand, const EvalContext& ctx) {
  const Document* doc = operand.as_document();
  if (doc == nullptr) return std::nullopt;

  const std::string* format = nullptr;
  if (const Value* f = doc->get("format"); f != nullptr && !f->is_null()) {
    format = f->as_string();
    if (format == nullptr) return std::nullopt;
  }
  // Only fixed offsets: a named zone's offset depends on the instant being
  // read.
  std::optional<std::int64_t> offset_ms;
  if (const Value* tz = doc->get("timezone")) {
    const std::string* text = tz->as_string();
    if (text == nullptr) return std::nullopt;
    auto minutes = parse_fixed_offset(*text);
    if (!minutes) return std::nullopt;
    offset_ms = *minutes * kMsPerMinute;
  }

  const Value* date_string = doc->get("dateString");
  EvalResult text;
  if (date_string != nullptr) {
    text = eval_expr(*date_string, ctx);
    if (!text) return std::nullopt;
  }
  if (date_string == nullptr || text->is_null()) {
    const Value* on_null = doc->get("onNull");
    if (on_null == nullptr) return Value(Null{});
    return eval_expr(*on_null, ctx);
  }
  const std::string* s = text->as_string();
  if (s == nullptr) return std::nullopt;

  std::optional<Int128> instant;
  if (format != nullptr) {
    instant = parse_with_format(*format, *s);
    if (instant && offset_ms) *instant -= *offset_ms;
  } else {
    instant = parse_iso_date_string(*s);
    if (instant && offset_ms && !carries_offset(*s)) *instant -= *offset_ms;
  }
  if (!instant || !in_supported_range(*instant)) return std::nullopt;
  return Value(DateTime{static_cast<std::int64_t>(*instant)});
}

}  // namespace orvandel::core::expr

/*
 * Runs the rows of the date operator tables: the ISO dates in a row become date(ms) literals, the
 * expression is evaluated against the row's document, and the result is compared with the expected
 * value. The test body calls with_iso_dates, which calls iso_ms for each literal, which reads from
 * left to right with small helpers that share one cursor. Malformed dates throw
 * std::invalid_argument, so a typo in a table can't quietly test another date. Day numbers come
 * from std::chrono, which keeps expected instants independent of the calendar code under test.
 */
#include "date_cases.hpp"

#include <cctype>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include "core/bson/text.hpp"
#include "core/expressions/eval.hpp"
#include "expr_cases.hpp"

namespace orvandel::core::testing {
namespace {

// Reads exactly count digits and moves pos past them only on success.
std::int64_t digits(std::string_view text, std::size_t& pos, std::size_t count) {
  std::int64_t v = 0;
  if (pos + count > text.size()) throw std::invalid_argument("short date text");
  auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + count, v);
  // from_chars stops at the first character it can't use without reporting an error, so "1x" is
  // caught only by comparing end.
  if (ec != std::errc() || end != text.data() + pos + count)
    throw std::invalid_argument("bad date digits: " + std::string(text));
  pos += count;
  return v;
}

void expect_char(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c)
    throw std::invalid_argument("bad date text: " + std::string(text));
  ++pos;
}

}  // namespace

std::int64_t iso_ms(std::string_view text) {
  std::size_t pos = 0;
  std::size_t year_digits = 0;
  // The year may have any number of digits. With none, digits gets a count of 0 and throws,
  // because from_chars finds no number.
  while (year_digits < text.size() && std::isdigit(static_cast<unsigned char>(text[year_digits])))
    ++year_digits;
  const std::int64_t year = digits(text, pos, year_digits);
  expect_char(text, pos, '-');
  const std::int64_t month = digits(text, pos, 2);
  expect_char(text, pos, '-');
  const std::int64_t day = digits(text, pos, 2);
  std::int64_t h = 0, m = 0, s = 0, ms = 0;
  if (pos < text.size() && text[pos] == 'T') {
    ++pos;
    h = digits(text, pos, 2);
    expect_char(text, pos, ':');
    m = digits(text, pos, 2);
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      s = digits(text, pos, 2);
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        ms = digits(text, pos, 3);
      }
    }
  }
  if (pos < text.size() && text[pos] == 'Z') ++pos;
  if (pos != text.size()) throw std::invalid_argument("trailing date text: " + std::string(text));
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(year)},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // Rejects dates such as 2021-02-29 that sys_days would otherwise roll over into March.
  if (!ymd.ok()) throw std::invalid_argument("no such date: " + std::string(text));
  const std::int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count();
  // Days are negative before 1970 and the time is added on top: 1969-12-31T23:59:59.999Z is
  // -86,400,000 + 86,399,999 = -1.
  return days * 86'400'000 + h * 3'600'000 + m * 60'000 + s * 1000 + ms;
}

std::string with_iso_dates(std::string_view text) {
  std::string out;
  constexpr std::string_view kOpen = "iso(\"";
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(kOpen, pos);
    if (at == std::string_view::npos) break;
    const std::size_t close = text.find("\")", at + kOpen.size());
    if (close == std::string_view::npos) throw std::invalid_argument("unclosed iso(");
    out.append(text.substr(pos, at - pos));
    out += "date(" + std::to_string(iso_ms(text.substr(at + kOpen.size(), close - at - kOpen.size()))) + ")";
    // Skips the closing quote and parenthesis, as the new literal already has its own.
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

std::ostream& operator<<(std::ostream& os, const DateCase& c) {
  return os << c.label << ": " << c.expr;
}

std::string date_case_name(const ::testing::TestParamInfo<DateCase>& info) {
  std::string name;
  for (const char* p = info.param.label; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  // The index keeps names unique when two labels differ only in punctuation.
  return name + "_" + std::to_string(info.index);
}

TEST_P(DateTable, Evaluates) {
  const DateCase& c = GetParam();
  const std::string expr = with_iso_dates(c.expr);
  const std::string doc = with_iso_dates(c.doc);
  const std::optional<Value> got = eval_case(ExprCase{c.label, expr.c_str(), nullptr, doc.c_str()});
  if (c.expected == nullptr) {
    // The message, and with it the dereference of got, is evaluated only when the check fails,
    // that is when got holds a value.
    EXPECT_FALSE(got.has_value()) << c.label << "\n  expr: " << c.expr << "\n  got: "
                                  << debug_text(*got);
    return;
  }
  const Value want = parse_value(with_iso_dates(c.expected));
  // Has to stop the test here, because the comparison below dereferences got.
  ASSERT_TRUE(got.has_value()) << c.label << "\n  expr: " << c.expr << "\n  want: "
                               << debug_text(want) << "\n  got: no value";
  EXPECT_TRUE(identical(*got, want)) << c.label << "\n  expr: " << c.expr
                                     << "\n  want: " << debug_text(want)
                                     << "\n  got:  " << debug_text(*got);
}

}  // namespace orvandel::core::testing

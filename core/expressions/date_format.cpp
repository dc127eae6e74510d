// $dateToString: a DateTime written by a format of % specifiers in the local
// time of a time-zone argument (named zones included). Only local years 1000
// to 9999 are written, so that %Y always has four digits.
#include <fmt/format.h>

#include <iterator>
#include <string>

#include "core/expressions/date_operators.hpp"
#include "core/expressions/time_zone.hpp"

namespace orvandel::core::expr {
namespace {

constexpr std::string_view kDefaultFormat = "%Y-%m-%dT%H:%M:%S.%LZ";

// The text of `format` for a local instant; none for an unknown specifier or
// a '%' at the end.
std::optional<std::string> format_date(std::string_view format, std::int64_t local_ms) {
  const CivilDate civil = civil_from_days(split_instant(local_ms).day);
  const auto part = [&](DatePart p) { return local_date_part(p, local_ms).value_or(0); };
  std::string out;
  out.reserve(format.size() + 8);
  auto it = std::back_inserter(out);
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    if (++i == format.size()) return std::nullopt;
    switch (format[i]) {
      case 'Y': fmt::format_to(it, "{:04}", civil.year); break;
      case 'm': fmt::format_to(it, "{:02}", civil.month); break;
      case 'd': fmt::format_to(it, "{:02}", civil.day); break;
      case 'H': fmt::format_to(it, "{:02}", part(DatePart::Hour)); break;
      case 'M': fmt::format_to(it, "{:02}", part(DatePart::Minute)); break;
      case 'S': fmt::format_to(it, "{:02}", part(DatePart::Second)); break;
      case 'L': fmt::format_to(it, "{:03}", part(DatePart::Millisecond)); break;
      case 'j': fmt::format_to(it, "{:03}", part(DatePart::DayOfYear)); break;
      case 'u': fmt::format_to(it, "{}", part(DatePart::IsoDayOfWeek)); break;
      case 'w': fmt::format_to(it, "{}", part(DatePart::DayOfWeek)); break;
      case '%': out.push_back('%'); break;
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

EvalResult eval_date_to_string(const Value& operand, const EvalContext& ctx) {
  const Document* doc = operand.as_document();
  if (doc == nullptr || !doc->contains("date")) return std::nullopt;
  const DateArgument date = eval_date_argument(doc->get("date"), ctx);
  if (date.kind == DateArgument::Kind::Null) return Value(Null{});
  if (date.kind != DateArgument::Kind::Date) return std::nullopt;
  const std::optional<std::int64_t> local = local_instant(doc->get("timezone"), date.ms);
  if (!local) return std::nullopt;

  std::string_view format = kDefaultFormat;
  if (const Value* f = doc->get("format")) {
    const std::string* text = f->as_string();
    if (text == nullptr) return std::nullopt;
    format = *text;
  }
  const std::int64_t year = civil_from_days(split_instant(*local).day).year;
  if (year < 1000 || year > 9999) return std::nullopt;
  auto text = format_date(format, *local);
  if (!text) return std::nullopt;
  return bounded_string(std::move(*text));
}

}  // namespace orvandel::core::expr

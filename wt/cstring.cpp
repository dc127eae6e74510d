/*
 * Copies text into NUL-terminated strings, refusing an inner NUL at which a C reader would stop
 * early, and writes timestamps as hex configuration text.
 */
#include "wt/cstring.hpp"

#include <charconv>

namespace orvandel::wt::detail {

WtResult<std::string> c_string(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(WtError::interior_nul());
  return std::string(text);
}

WtResult<std::optional<std::string>> c_string(std::optional<std::string_view> text) {
  if (!text) return std::optional<std::string>();
  auto copy = c_string(*text);
  if (!copy) return std::unexpected(std::move(copy.error()));
  return std::optional<std::string>(std::move(*copy));
}

std::string timestamp_setting(std::string_view name, std::uint64_t timestamp) {
  // Two hex digits per byte make 16, enough for the largest value; 255 becomes "ff".
  char digits[2 * sizeof timestamp];
  auto end = std::to_chars(digits, digits + sizeof digits, timestamp, 16).ptr;
  std::string text(name);
  text += '=';
  text.append(digits, end);
  return text;
}

}  // namespace orvandel::wt::detail

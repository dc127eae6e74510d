// Text arguments on their way to WiredTiger (internal to the binding). Each is
// handed over as a NUL-terminated copy that lives until the call returns; a
// text with a NUL byte inside cannot be passed and is the argument error.
// Timestamps travel as configuration text too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wt/error.hpp"

namespace orvandel::wt::detail {

WtResult<std::string> c_string(std::string_view text);

// The copy of an optional text: nullopt stays absent (passed as null).
WtResult<std::optional<std::string>> c_string(std::optional<std::string_view> text);

// "<name>=<hex>", the form in which WiredTiger reads a timestamp.
std::string timestamp_setting(std::string_view name, std::uint64_t timestamp);

inline const char* c_str_or_null(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

}  // namespace orvandel::wt::detail

// Reading decimal number texts (a double's shortest text, a Decimal128's
// string form) into sign, digits and exponent. Shared by the exact number
// forms of the comparisons and by the sort-key number payload, which differ
// only in how they treat text they cannot read.
#pragma once

#include <optional>
#include <string_view>

#include "core/sortkey.hpp"

namespace orvandel::core::decimal_text {

enum class Mode {
  // Stray characters are skipped; an unreadable exponent reads as 0.
  Lenient,
  // A stray character or an unreadable exponent makes the text unreadable.
  Strict,
};

// Empty digits mean zero. None only in Strict mode, for unreadable text.
std::optional<DecimalRepr> parse(std::string_view text, Mode mode);

// Whether the text contains the lower-case needle, ignoring ASCII case.
bool contains_ignoring_case(std::string_view text, std::string_view lower_needle);

std::string_view trim_ascii_space(std::string_view text);

}  // namespace orvandel::core::decimal_text

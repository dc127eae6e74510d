// Which characters a Debug string literal escapes as \u{hex} (used by
// debug_quote in utf8.hpp; not part of the binding's interface).
#pragma once

namespace orvandel::detail {

// True for control, format, separator (the space excepted), private-use,
// unassigned and grapheme-extending code points.
bool escaped_in_debug(char32_t code_point);

}  // namespace orvandel::detail

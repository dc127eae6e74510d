// Text helpers with no dependencies, shared by the WiredTiger binding and the
// document layer (which must not depend on each other):
//  - lossy_utf8: decode bytes as UTF-8, one U+FFFD per maximal invalid
//    subsequence (the Unicode "maximal subpart" practice), everything else
//    copied unchanged. The result is always valid UTF-8.
//  - debug_quote: the quoted, escaped string-literal form that Debug texts
//    print for a string (\0 \t \r \n \" \\ escaped, other control characters
//    as \u{hex}). The input is taken as UTF-8; invalid bytes are decoded
//    lossily first.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvandel {

std::string lossy_utf8(std::string_view bytes);

std::string debug_quote(std::string_view text);

}  // namespace orvandel

// Text forms shared by every layer: the Debug and Display texts the original
// system printed (string literals, doubles, BSON values), and UTF-8 checking
// and lossy decoding. Each behaviour lives here once; callers never format
// these by hand.
//
// All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/bson/value.hpp"
#include "base/utf8.hpp"

namespace orvandel::core {

// debug_quote (a string as a quoted, escaped literal) and lossy_utf8 (one
// U+FFFD per maximal invalid subsequence) are the shared header-only helpers
// of base/utf8.hpp, offered here under the document layer's namespace.
using orvandel::debug_quote;
using orvandel::lossy_utf8;

// A double as the shortest decimal that reads back to it, always positional:
// 1.0 -> "1", 0.1 -> "0.1", 1e-7 -> "0.0000001", 1e21 -> "1" and 21 zeros,
// -0.0 -> "-0", "NaN", "inf", "-inf".
std::string display_double(double d);

// A double in debug form: like display_double but a whole number keeps ".0"
// (1.0 -> "1.0", -0.0 -> "-0.0"), and magnitudes below 1e-4 (except zero) or
// from 1e16 up switch to exponent form with the shortest digits: "1e16",
// "1.5e-7", "-2.5e20". "NaN", "inf", "-inf" as in display_double.
std::string debug_double(double d);

// True when the bytes are UTF-8 in the strict sense: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequences.
bool valid_utf8(std::string_view s);

// The debug text of a value, in the form of the original system's BSON
// library: Int32(7), String("x"), Array([Int32(1)]), Document({"a": Null}),
// Timestamp { time: 1, increment: 2 }, ObjectId("<24 hex digits>"), ...
std::string debug_text(const Value& value);
std::string debug_text(const Document& document);

}  // namespace orvandel::core

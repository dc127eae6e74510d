// Code-point positions in UTF-8 text, for the string operators that count in
// characters. Strings reaching the evaluator are valid UTF-8 (the decoder
// checks), so a code point starts at every byte that is not a continuation
// byte (0x80 to 0xBF).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvandel::core::expr {

inline bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte offset of every code point, followed by the text's byte length:
// for n code points, n + 1 offsets.
std::vector<std::size_t> code_point_offsets(std::string_view text);

// The number of code points.
std::size_t code_point_count(std::string_view text);

}  // namespace orvandel::core::expr

/*
 * Both functions make one forward pass over the bytes without decoding; two neighbouring offsets
 * bound one character, which callers can slice out directly.
 */
#include "core/expressions/code_points.hpp"

namespace orvandel::core::expr {

std::vector<std::size_t> code_point_offsets(std::string_view text) {
  std::vector<std::size_t> offsets;
  // One slot per byte plus the end is the most ever needed.
  offsets.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!is_continuation_byte(static_cast<unsigned char>(text[i]))) offsets.push_back(i);
  offsets.push_back(text.size());
  return offsets;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += is_continuation_byte(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

}  // namespace orvandel::core::expr

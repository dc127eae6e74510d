// Text helpers with no dependencies, shared by the WiredTiger binding and the
// document layer (which must not depend on each other):
//  - lossy_utf8: decode bytes as UTF-8, one U+FFFD per maximal invalid
//    subsequence (the Unicode "maximal subpart" practice), everything else
//    copied unchanged. The result is always valid UTF-8.
//  - debug_quote: the quoted, escaped string-literal form that Debug texts
//    print for a string: \0 \t \r \n \" \\ escaped, the single quote not;
//    control, format, separator (the space excepted), private-use, unassigned
//    and grapheme-extending characters as \u{hex} (escape_ranges.hpp); all
//    else as itself. The input is taken as UTF-8; invalid bytes are decoded
//    lossily first.
// Pure functions; safe from any thread. Header-only, so that layers which do
// not link each other (wt/ and core/) share the one implementation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/escape_ranges.hpp"

namespace orvandel {
namespace detail {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed sequence starting at `at`, or 0 when the
// bytes there do not start one; `consumed` then says how many bytes form the
// maximal invalid subpart (at least 1).
inline std::size_t valid_sequence(std::string_view s, std::size_t at, std::size_t& consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t width = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t i = at + 1;
  for (std::size_t k = 1; k < width; ++k, ++i) {
    const std::uint8_t low = k == 1 ? lo : 0x80;
    const std::uint8_t high = k == 1 ? hi : 0xBF;
    if (i >= s.size() || byte(i) < low || byte(i) > high) {
      consumed = i - at;
      return 0;
    }
  }
  consumed = width;
  return width;
}

inline char32_t decode(std::string_view seq) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(seq[i])); };
  switch (seq.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

inline void append_hex_escape(std::string& out, char32_t cp) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

}  // namespace detail

inline std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      out += bytes[i++];
      continue;
    }
    std::size_t consumed = 0;
    if (detail::valid_sequence(bytes, i, consumed) != 0) {
      out.append(bytes.substr(i, consumed));
    } else {
      out.append(detail::kReplacement);
    }
    i += consumed;
  }
  return out;
}

inline std::string debug_quote(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < valid.size()) {
    std::size_t width = 0;
    if (static_cast<std::uint8_t>(valid[i]) < 0x80) {
      width = 1;
    } else {
      detail::valid_sequence(valid, i, width);
    }
    const std::string_view seq(valid.data() + i, width);
    const char32_t cp = detail::decode(seq);
    switch (cp) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (detail::escaped_in_debug(cp)) {
          detail::append_hex_escape(out, cp);
        } else {
          out.append(seq);
        }
    }
    i += width;
  }
  out += '"';
  return out;
}

}  // namespace orvandel

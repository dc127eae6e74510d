// Builders for hand-made BSON bytes, for cases no encoder would produce.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvandel::core::test {

inline std::string le32(std::int32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
  return out;
}

// A document around the given elements, its length computed.
inline std::string doc(std::string_view elements) {
  return le32(static_cast<std::int32_t>(elements.size() + 5)) + std::string(elements) +
         std::string(1, '\0');
}

// One element: type byte, name, terminator, payload.
inline std::string elem(std::uint8_t type, std::string_view name, std::string_view payload) {
  return std::string(1, static_cast<char>(type)) + std::string(name) + std::string(1, '\0') +
         std::string(payload);
}

// A length-prefixed, zero-terminated string payload.
inline std::string str(std::string_view s) {
  return le32(static_cast<std::int32_t>(s.size() + 1)) + std::string(s) + std::string(1, '\0');
}

inline std::string int32(std::int32_t v) { return le32(v); }

// One Int32 element.
inline std::string int32_elem(std::string_view name, std::int32_t v) {
  return elem(0x10, name, int32(v));
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  const auto nibble = [](char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

// A chain of `depth` documents, each holding the next under "a" (the
// innermost is empty): depth 1 is {}. Built without quadratic copying, so
// that very deep inputs stay cheap.
inline std::string nested_documents(int depth) {
  std::string out;
  for (int level = 0; level < depth - 1; ++level) {
    out += le32(5 + 8 * (depth - 1 - level)) + elem(0x03, "a", "");
  }
  out += le32(5) + std::string(1, '\0');
  out.append(static_cast<std::size_t>(depth - 1), '\0');
  return out;
}

}  // namespace orvandel::core::test

/*
 * Matches the bytes against the one layout an int32 or int64 field can have, computing offsets
 * from the name's length instead of parsing.
 */
#include "core/bson/lone_field.hpp"

#include <cstdint>

namespace orvandel::core {
namespace {

std::uint64_t little_endian(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(bytes[i]);
  return v;
}

}  // namespace

std::optional<Value> lone_integer_field(std::string_view bytes, std::string_view name) {
  // length(4) type(1) name NUL value(4 or 8) terminator(1)
  const std::size_t value_at = 5 + name.size() + 1;
  // This bound covers the smaller, int32 form, so reading the type byte below is in range.
  if (bytes.size() < value_at + 4 + 1) return std::nullopt;
  const auto type = static_cast<std::uint8_t>(bytes[4]);
  const std::size_t width = type == 0x10 ? 4 : type == 0x12 ? 8 : 0;
  // For the name "n" and an int32, value_at is 7 and the length 12. Bytes beyond the declared
  // length are ignored.
  const std::size_t length = value_at + width + 1;
  if (width == 0 || bytes.size() < length || little_endian(bytes.substr(0, 4)) != length ||
      bytes.substr(5, name.size()) != name || bytes[value_at - 1] != '\0' ||
      bytes[length - 1] != '\0') {
    return std::nullopt;
  }
  const std::uint64_t v = little_endian(bytes.substr(value_at, width));
  if (width == 4) return Value(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
  return Value(static_cast<std::int64_t>(v));
}

}  // namespace orvandel::core

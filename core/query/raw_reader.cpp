#include "core/query/raw_reader.hpp"

#include "core/bson/text.hpp"

namespace orvandel::core {
namespace {

// Strict UTF-8, with the common all-ASCII text settled inline.
bool text_decodes(const std::uint8_t* p, std::size_t size) {
  std::uint8_t high = 0;
  for (std::size_t i = 0; i < size; ++i) high |= p[i];
  return high < 0x80 || valid_utf8({reinterpret_cast<const char*>(p), size});
}

// The elements of the document or array at `bytes`, and of those nested in
// it, down to the decoder's depth bound (`depth` counts the top-level
// document as 1). The bounds are those of RawElementReader, fused with the
// checks into one pass, as this runs over every element of a document.
bool plainly_decodes_at(const std::uint8_t* bytes, std::size_t size, int depth,
                        RawFields* top_level) {
  using raw_detail::kBad;
  using raw_detail::read_i32;
  if (depth > kMaxNestingDepth || size < 5) return false;
  const std::int32_t len = read_i32(bytes);
  if (len < 5 || static_cast<std::size_t>(len) > size) return false;
  const std::uint8_t* const end = bytes + len - 1;  // the terminator
  if (*end != 0) return false;
  const std::uint8_t* p = bytes + 4;
  while (p != end) {
    const auto type = static_cast<BsonType>(*p);
    const std::uint8_t* const name = ++p;
    std::uint8_t high = 0;
    while (p != end && *p != 0) high |= *p++;
    if (p == end) return false;
    const auto name_size = static_cast<std::size_t>(p - name);
    ++p;
    if (high >= 0x80 && !valid_utf8({reinterpret_cast<const char*>(name), name_size})) {
      return false;
    }
    const auto avail = static_cast<std::size_t>(end - p);
    std::size_t value_size = raw_detail::fixed_size(type);
    if (value_size == kBad) {
      switch (type) {
        case BsonType::String:
          value_size = raw_detail::string_size(p, avail);
          if (value_size == kBad || !text_decodes(p + 4, value_size - 5)) return false;
          break;
        case BsonType::Document:
        case BsonType::Array:
          value_size = raw_detail::container_size(p, avail);
          if (value_size == kBad || !plainly_decodes_at(p, value_size, depth + 1, nullptr)) {
            return false;
          }
          break;
        default:
          return false;
      }
    } else if (type == BsonType::Boolean && (avail < 1 || *p > 1)) {
      return false;
    }
    if (value_size > avail) return false;
    if (top_level) {
      top_level->emplace_back(std::string_view(reinterpret_cast<const char*>(name), name_size),
                              RawValue{type, p, value_size});
    }
    p += value_size;
  }
  return true;
}

}  // namespace

bool plainly_decodes(const std::uint8_t* bytes, std::size_t size, RawFields& top_level) {
  return bytes != nullptr && plainly_decodes_at(bytes, size, 1, &top_level);
}

}  // namespace orvandel::core

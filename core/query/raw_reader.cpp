#include "core/query/raw_reader.hpp"

#include <cstring>

namespace orvandel::core {
namespace {

std::int32_t read_i32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int32_t>(v);
}

// The size of the zero-terminated text at `p` with its terminator, or none
// when no zero byte comes before `end`.
std::optional<std::size_t> cstring_size(const std::uint8_t* p, const std::uint8_t* end) {
  const void* zero = std::memchr(p, 0, static_cast<std::size_t>(end - p));
  if (!zero) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p) + 1;
}

// The size of a length-prefixed string (int32 length counting the trailing
// zero, the bytes, the zero), or none.
std::optional<std::size_t> string_size(const std::uint8_t* p, std::size_t avail) {
  if (avail < 4) return std::nullopt;
  const std::int32_t len = read_i32(p);
  if (len < 1 || static_cast<std::size_t>(len) > avail - 4) return std::nullopt;
  if (p[4 + len - 1] != 0) return std::nullopt;
  return 4 + static_cast<std::size_t>(len);
}

// The size of the encoding of a value of type `type` starting at `p`, with
// `avail` bytes before the enclosing terminator; none when it does not fit or
// the type byte is unknown.
std::optional<std::size_t> value_size(std::uint8_t type, const std::uint8_t* p,
                                      std::size_t avail) {
  std::optional<std::size_t> size;
  switch (static_cast<BsonType>(type)) {
    case BsonType::Undefined:
    case BsonType::Null:
    case BsonType::MinKey:
    case BsonType::MaxKey:
      size = 0;
      break;
    case BsonType::Boolean:
      size = 1;
      break;
    case BsonType::Int32:
      size = 4;
      break;
    case BsonType::Double:
    case BsonType::DateTime:
    case BsonType::Timestamp:
    case BsonType::Int64:
      size = 8;
      break;
    case BsonType::ObjectId:
      size = 12;
      break;
    case BsonType::Decimal128:
      size = 16;
      break;
    case BsonType::String:
    case BsonType::JavaScriptCode:
    case BsonType::Symbol:
      size = string_size(p, avail);
      break;
    case BsonType::Document:
    case BsonType::Array:
    case BsonType::JavaScriptCodeWithScope: {
      if (avail < 5) return std::nullopt;
      const std::int32_t len = read_i32(p);
      if (len < 5 || static_cast<std::size_t>(len) > avail) return std::nullopt;
      size = static_cast<std::size_t>(len);
      break;
    }
    case BsonType::Binary: {
      if (avail < 5) return std::nullopt;
      const std::int32_t len = read_i32(p);
      if (len < 0 || static_cast<std::size_t>(len) > avail - 5) return std::nullopt;
      size = 5 + static_cast<std::size_t>(len);
      break;
    }
    case BsonType::RegularExpression: {
      const std::optional<std::size_t> pattern = cstring_size(p, p + avail);
      if (!pattern) return std::nullopt;
      const std::optional<std::size_t> options = cstring_size(p + *pattern, p + avail);
      if (!options) return std::nullopt;
      size = *pattern + *options;
      break;
    }
    case BsonType::DbPointer: {
      const std::optional<std::size_t> ns = string_size(p, avail);
      if (!ns || avail - *ns < 12) return std::nullopt;
      size = *ns + 12;
      break;
    }
    default:
      return std::nullopt;
  }
  if (!size || *size > avail) return std::nullopt;
  return size;
}

}  // namespace

std::optional<RawElementReader> RawElementReader::open(const std::uint8_t* bytes,
                                                       std::size_t size) {
  if (bytes == nullptr || size < 5) return std::nullopt;
  const std::int32_t len = read_i32(bytes);
  if (len < 5 || static_cast<std::size_t>(len) > size) return std::nullopt;
  const std::uint8_t* end = bytes + len - 1;
  if (*end != 0) return std::nullopt;
  return RawElementReader(bytes, end);
}

RawElementReader::Step RawElementReader::next(std::string_view& name, RawValue& value) {
  if (pos_ == end_) return Step::End;
  if (pos_ > end_) return Step::Corrupt;
  const std::uint8_t type = *pos_;
  const std::uint8_t* name_begin = pos_ + 1;
  const std::optional<std::size_t> name_size = cstring_size(name_begin, end_);
  if (!name_size) {
    pos_ = end_ + 1;
    return Step::Corrupt;
  }
  const std::uint8_t* value_begin = name_begin + *name_size;
  const std::optional<std::size_t> size =
      value_size(type, value_begin, static_cast<std::size_t>(end_ - value_begin));
  if (!size) {
    pos_ = end_ + 1;
    return Step::Corrupt;
  }
  name = std::string_view(reinterpret_cast<const char*>(name_begin), *name_size - 1);
  value = RawValue{static_cast<BsonType>(type), value_begin, *size};
  pos_ = value_begin + *size;
  return Step::Element;
}

}  // namespace orvandel::core

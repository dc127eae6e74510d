// A bounded reader over encoded BSON: steps through the elements of one
// encoded document or array without decoding them.
//
// Every length and type byte is checked against the bytes at hand before it
// is used, so damaged input ends the walk with Corrupt, never with a read
// past the buffer. Nothing here validates the contents of a value (UTF-8 of
// strings, nested documents); decoding a value does that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bson/value.hpp"

namespace orvandel::core {

// One encoded value inside the input bytes: its type byte and the bytes of
// its encoding (for a document or array, the whole embedded document, length
// prefix and terminator included).
struct RawValue {
  BsonType type = BsonType::Null;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;

  bool is_container() const { return type == BsonType::Document || type == BsonType::Array; }
};

class RawElementReader {
 public:
  enum class Step : std::uint8_t { Element, End, Corrupt };

  // A reader over the encoded document at the start of `bytes`: its declared
  // length must be at least 5 and within `size` (bytes after it are ignored),
  // and its last byte zero. None otherwise.
  static std::optional<RawElementReader> open(const std::uint8_t* bytes, std::size_t size);
  // A reader over an embedded document or array value.
  static std::optional<RawElementReader> open(const RawValue& container) {
    return open(container.data, container.size);
  }

  // The next element: its name and value. End after the last element; Corrupt
  // when an element does not fit the bytes or has an unknown type byte (the
  // reader then stays Corrupt).
  Step next(std::string_view& name, RawValue& value);

  // The document's bytes as declared, length prefix and terminator included.
  const std::uint8_t* data() const { return begin_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_) + 1; }

 private:
  RawElementReader(const std::uint8_t* begin, const std::uint8_t* end)
      : begin_(begin), pos_(begin + 4), end_(end) {}

  const std::uint8_t* begin_;
  const std::uint8_t* pos_;
  const std::uint8_t* end_;  // the terminating zero byte
};

// Inline below: the walk runs once per element of every document a scan
// tests.
namespace raw_detail {

inline std::int32_t read_i32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int32_t>(v);
}

// The sizes below answer kBad for bytes that do not fit: a sentinel rather
// than an optional keeps this hot path in registers.
inline constexpr std::size_t kBad = static_cast<std::size_t>(-1);

// The size of the zero-terminated text at `p` with its terminator, or kBad
// when no zero byte comes before `end`. Names are short: a plain loop beats
// a library call.
inline std::size_t cstring_size(const std::uint8_t* p, const std::uint8_t* end) {
  for (const std::uint8_t* q = p; q < end; ++q) {
    if (*q == 0) return static_cast<std::size_t>(q - p) + 1;
  }
  return kBad;
}

// The size of a length-prefixed string (int32 length counting the trailing
// zero, the bytes, the zero), or kBad.
inline std::size_t string_size(const std::uint8_t* p, std::size_t avail) {
  if (avail < 4) return kBad;
  const std::int32_t len = read_i32(p);
  if (len < 1 || static_cast<std::size_t>(len) > avail - 4) return kBad;
  if (p[4 + len - 1] != 0) return kBad;
  return 4 + static_cast<std::size_t>(len);
}

// The size of an embedded document or array (its int32 length, at least 5
// and within `avail`), or kBad.
inline std::size_t container_size(const std::uint8_t* p, std::size_t avail) {
  if (avail < 5) return kBad;
  const std::int32_t len = read_i32(p);
  if (len < 5 || static_cast<std::size_t>(len) > avail) return kBad;
  return static_cast<std::size_t>(len);
}

// The size of the encoding of a value of a fixed-size kind, or kBad for the
// other kinds.
inline constexpr std::size_t fixed_size(BsonType type) {
  switch (type) {
    case BsonType::Undefined:
    case BsonType::Null:
    case BsonType::MinKey:
    case BsonType::MaxKey:
      return 0;
    case BsonType::Boolean:
      return 1;
    case BsonType::Int32:
      return 4;
    case BsonType::Double:
    case BsonType::DateTime:
    case BsonType::Timestamp:
    case BsonType::Int64:
      return 8;
    case BsonType::ObjectId:
      return 12;
    case BsonType::Decimal128:
      return 16;
    default:
      return kBad;
  }
}

// The size of the encoding of a value of type `type` starting at `p`, with
// `avail` bytes before the enclosing terminator; kBad when it does not fit or
// the type byte is unknown.
inline std::size_t value_size(std::uint8_t type, const std::uint8_t* p, std::size_t avail) {
  std::size_t size = fixed_size(static_cast<BsonType>(type));
  if (size != kBad) return size <= avail ? size : kBad;
  switch (static_cast<BsonType>(type)) {
    case BsonType::String:
    case BsonType::JavaScriptCode:
    case BsonType::Symbol:
      size = string_size(p, avail);
      break;
    case BsonType::Document:
    case BsonType::Array:
    case BsonType::JavaScriptCodeWithScope:
      size = container_size(p, avail);
      break;
    case BsonType::Binary: {
      if (avail < 5) return kBad;
      const std::int32_t len = read_i32(p);
      if (len < 0 || static_cast<std::size_t>(len) > avail - 5) return kBad;
      size = 5 + static_cast<std::size_t>(len);
      break;
    }
    case BsonType::RegularExpression: {
      const std::size_t pattern = cstring_size(p, p + avail);
      if (pattern == kBad) return kBad;
      const std::size_t options = cstring_size(p + pattern, p + avail);
      if (options == kBad) return kBad;
      size = pattern + options;
      break;
    }
    case BsonType::DbPointer: {
      const std::size_t ns = string_size(p, avail);
      if (ns == kBad || avail - ns < 12) return kBad;
      size = ns + 12;
      break;
    }
    default:
      return kBad;
  }
  return size <= avail ? size : kBad;
}

}  // namespace raw_detail

inline std::optional<RawElementReader> RawElementReader::open(const std::uint8_t* bytes,
                                                              std::size_t size) {
  if (bytes == nullptr || size < 5) return std::nullopt;
  const std::int32_t len = raw_detail::read_i32(bytes);
  if (len < 5 || static_cast<std::size_t>(len) > size) return std::nullopt;
  const std::uint8_t* end = bytes + len - 1;
  if (*end != 0) return std::nullopt;
  return RawElementReader(bytes, end);
}

inline RawElementReader::Step RawElementReader::next(std::string_view& name, RawValue& value) {
  if (pos_ == end_) return Step::End;
  if (pos_ > end_) return Step::Corrupt;
  const std::uint8_t type = *pos_;
  const std::uint8_t* name_begin = pos_ + 1;
  const std::size_t name_size = raw_detail::cstring_size(name_begin, end_);
  if (name_size == raw_detail::kBad) {
    pos_ = end_ + 1;
    return Step::Corrupt;
  }
  const std::uint8_t* value_begin = name_begin + name_size;
  const std::size_t size =
      raw_detail::value_size(type, value_begin, static_cast<std::size_t>(end_ - value_begin));
  if (size == raw_detail::kBad) {
    pos_ = end_ + 1;
    return Step::Corrupt;
  }
  name = std::string_view(reinterpret_cast<const char*>(name_begin), name_size - 1);
  value = RawValue{static_cast<BsonType>(type), value_begin, size};
  pos_ = value_begin + size;
  return Step::Element;
}

// A quick check for what a scan meets most: true only when the document is
// made of values of fixed-size kinds, strings, documents and arrays, and the
// strict decoder (codec.hpp) accepts it. False proves nothing: the decoder
// has the last word on the rest.
// `top_level` receives the top-level elements as the check passes them
// (after the elements already there; some, when the check fails).
using RawFields = std::vector<std::pair<std::string_view, RawValue>>;
bool plainly_decodes(const std::uint8_t* bytes, std::size_t size, RawFields& top_level);

}  // namespace orvandel::core

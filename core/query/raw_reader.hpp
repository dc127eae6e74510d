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

}  // namespace orvandel::core

#include "core/query/raw_value.hpp"

#include <bit>
#include <cstring>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"

namespace orvandel::core {
namespace {

template <class T>
T read_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) v = (v << 8) | p[i];
  if constexpr (sizeof(T) == 4) {
    return std::bit_cast<T>(static_cast<std::uint32_t>(v));
  } else {
    return std::bit_cast<T>(v);
  }
}

// A length-prefixed string's text (the reader checked its bounds and
// terminator), or none when it is not UTF-8.
std::optional<std::string_view> read_text(const RawValue& raw) {
  std::string_view text(reinterpret_cast<const char*>(raw.data) + 4, raw.size - 5);
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

// The rarer kinds go through the decoder itself, as the one field of a
// document built around the value, so that every check and normalisation it
// makes (binary subtypes, sorted regex options, code-with-scope layout)
// applies here unchanged.
std::optional<Value> decode_through_codec(const RawValue& raw) {
  const std::size_t total = 4 + 1 + 1 + raw.size + 1;  // length, type, "", value, end
  if (total > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  std::string bytes(total, '\0');
  const auto len = static_cast<std::uint32_t>(total);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  bytes[4] = static_cast<char>(raw.type);
  std::memcpy(bytes.data() + 6, raw.data, raw.size);
  std::expected<Document, BsonError> doc = decode_document(bytes);
  if (!doc || doc->size() != 1) return std::nullopt;
  return std::move(doc->at(0).value);
}

}  // namespace

std::optional<Value> decode_raw_value(const RawValue& raw) {
  const std::uint8_t* p = raw.data;
  switch (raw.type) {
    case BsonType::Double:
      return Value(read_le<double>(p));
    case BsonType::Int32:
      return Value(read_le<std::int32_t>(p));
    case BsonType::Int64:
      return Value(read_le<std::int64_t>(p));
    case BsonType::DateTime:
      return Value(DateTime{read_le<std::int64_t>(p)});
    case BsonType::Timestamp:
      // Increment first, then time, as BSON lays them out.
      return Value(Timestamp{read_le<std::uint32_t>(p + 4), read_le<std::uint32_t>(p)});
    case BsonType::Decimal128:
      return Value(Decimal128{read_le<std::uint64_t>(p), read_le<std::uint64_t>(p + 8)});
    case BsonType::ObjectId: {
      ObjectId id;
      std::memcpy(id.bytes.data(), p, id.bytes.size());
      return Value(id);
    }
    case BsonType::Boolean:
      if (*p > 1) return std::nullopt;
      return Value(*p == 1);
    case BsonType::Null:
      return Value(Null{});
    case BsonType::Undefined:
      return Value(Undefined{});
    case BsonType::MinKey:
      return Value(MinKey{});
    case BsonType::MaxKey:
      return Value(MaxKey{});
    case BsonType::String:
      if (auto text = read_text(raw)) return Value(std::string(*text));
      return std::nullopt;
    case BsonType::JavaScriptCode:
      if (auto text = read_text(raw)) return Value(JavaScriptCode{std::string(*text)});
      return std::nullopt;
    case BsonType::Symbol:
      if (auto text = read_text(raw)) return Value(Symbol{std::string(*text)});
      return std::nullopt;
    case BsonType::Document: {
      std::expected<Document, BsonError> doc =
          decode_document({reinterpret_cast<const char*>(p), raw.size});
      if (!doc) return std::nullopt;
      return Value(std::move(*doc));
    }
    default:
      return decode_through_codec(raw);
  }
}

}  // namespace orvandel::core

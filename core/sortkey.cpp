// The sort-key encoding. Every byte written here is on disk (id keys and
// index entry keys): change nothing without a format migration.
#include "core/sortkey.hpp"

#include <algorithm>
#include <array>

#include "core/bson/codec.hpp"
#include "core/compare.hpp"
#include "core/bson/text.hpp"
#include "core/decimal_text.hpp"
#include "core/numeric.hpp"

namespace orvandel::core {

namespace {

namespace rank = sort_key_rank;

// A number brought to a point on the line; `repr` is set for Finite only.
struct NumberParts {
  enum class Kind : std::uint8_t { NaN, NegativeInfinity, Zero, Finite, PositiveInfinity };
  Kind kind = Kind::Zero;
  DecimalRepr repr;
};

NumberParts finite_or_zero(std::optional<DecimalRepr> repr) {
  if (!repr) return {};
  return {NumberParts::Kind::Finite, std::move(*repr)};
}

// A Double or a Decimal128 (integers take append_integer_payload).
NumberParts number_parts(const Value& v) {
  using Kind = NumberParts::Kind;
  switch (v.type()) {
    case BsonType::Double: {
      const double d = v.get<double>();
      if (d != d) return {Kind::NaN, {}};
      if (d == std::numeric_limits<double>::infinity()) return {Kind::PositiveInfinity, {}};
      if (d == -std::numeric_limits<double>::infinity()) return {Kind::NegativeInfinity, {}};
      if (d == 0) return {};
      return finite_or_zero(parse_decimal_repr(display_double(d)));
    }
    default: {  // Decimal128
      const std::string text = v.get<Decimal128>().to_string();
      if (decimal_text::contains_ignoring_case(text, "nan")) return {Kind::NaN, {}};
      if (decimal_text::contains_ignoring_case(text, "inf")) {
        return {!text.empty() && text.front() == '-' ? Kind::NegativeInfinity
                                                     : Kind::PositiveInfinity,
                {}};
      }
      return finite_or_zero(parse_decimal_repr(text));
    }
  }
}

// The payload append_number_payload writes for an integer, without building
// its decimal digits on the heap: every 64-bit integer has at most 20 digits,
// so its exponent is always in range.
void append_integer_payload(Bytes& key, std::int64_t v) {
  if (v == 0) {
    key.push_back('\x80');
    return;
  }
  const bool negative = v < 0;
  std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::array<std::uint8_t, 20> low_first{};  // decimal digits, least significant first
  int count = 0;
  for (; magnitude != 0; magnitude /= 10) low_first[count++] = static_cast<std::uint8_t>(magnitude % 10);
  int lowest = 0;  // trailing zeros belong to the exponent
  while (low_first[lowest] == 0) ++lowest;
  const int adjusted = count;  // 0.digits x 10^count
  key.push_back(negative ? '\x40' : '\xC0');
  key.push_back(static_cast<char>(negative ? 128 - adjusted : adjusted + 127));
  for (int i = count - 1; i >= lowest; i -= 2) {
    const int second = i - 1 >= lowest ? low_first[i - 1] : 0;  // odd count: pad with a zero
    const int pair = 10 * low_first[i] + second + 1;
    key.push_back(static_cast<char>(negative ? 100 - pair : pair));
  }
  key.push_back(negative ? '\xFF' : '\x00');
}

void append_number_payload(Bytes& key, const Value& v) {
  using Kind = NumberParts::Kind;
  if (v.type() == BsonType::Int32) return append_integer_payload(key, v.get<std::int32_t>());
  if (v.type() == BsonType::Int64) return append_integer_payload(key, v.get<std::int64_t>());
  NumberParts parts = number_parts(v);
  switch (parts.kind) {
    case Kind::NaN: key.push_back('\x00'); return;
    case Kind::NegativeInfinity: key.push_back('\x20'); return;
    case Kind::Zero: key.push_back('\x80'); return;
    case Kind::PositiveInfinity: key.push_back('\xFF'); return;
    case Kind::Finite: break;
  }
  DecimalRepr& r = parts.repr;
  // The value is 0.digits x 10^adjusted. One range check covers both ends:
  // magnitudes below 10^-128 share the payload of those from 10^128 up.
  const Int128 adjusted = static_cast<Int128>(r.digits.size()) + r.exponent;
  const bool in_range = adjusted + 127 >= 0 && adjusted + 127 <= 255;
  if (!in_range) {
    key.append(r.negative ? std::string_view("\x40\x00\x00", 3) : std::string_view("\xC0\xFF\xFF"));
    return;
  }
  if (r.digits.size() % 2 != 0) r.digits.push_back(0);
  const Bytes pairs = digit_pairs(r.digits);
  if (r.negative) {
    key.push_back('\x40');
    key.push_back(static_cast<char>(128 - adjusted));
    for (char b : pairs) key.push_back(static_cast<char>(100 - static_cast<std::uint8_t>(b)));
    key.push_back('\xFF');
  } else {
    key.push_back('\xC0');
    key.push_back(static_cast<char>(adjusted + 127));
    key.append(pairs);
    key.push_back('\x00');
  }
}

void append_escaped(Bytes& out, std::string_view bytes) {
  for (char c : bytes) {
    out.push_back(c);
    if (c == '\0') out.push_back('\xFF');
  }
}

// `array_value` holds an Array.
Outcome<void> append_array_payload(Bytes& key, const Value& array_value) {
  // An array's BSON body is the document keyed "0", "1", ...: take it from
  // the one-field document {"": array} instead of copying the elements.
  // Layout: length(4) type(1) name "" (1 byte NUL) body... terminator(1).
  auto wrapped = encode_field("", array_value);
  if (!wrapped) return unsupported;
  append_escaped(key, std::string_view(*wrapped).substr(6, wrapped->size() - 7));
  return {};
}

void append_u32_be(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void append_u64_be(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

}  // namespace

Outcome<SortKey> encode_sort_key(const Value& value) {
  SortKey key;
  switch (value.type()) {
    case BsonType::MinKey: key.push_back(rank::kMinKey); break;
    case BsonType::Null: key.push_back(rank::kNull); break;
    case BsonType::MaxKey: key.push_back(rank::kMaxKey); break;
    case BsonType::Double:
    case BsonType::Int32:
    case BsonType::Int64:
    case BsonType::Decimal128:
      key.push_back(rank::kNumber);
      append_number_payload(key, value);
      break;
    case BsonType::String:
      key.push_back(rank::kString);
      append_escaped(key, value.get<std::string>());
      break;
    case BsonType::JavaScriptCode:
      key.push_back(rank::kString);
      append_escaped(key, value.get<JavaScriptCode>().code);
      break;
    case BsonType::Document: {
      auto payload = encode_doc_payload(value.get<Document>());
      if (!payload) return unsupported;
      key.push_back(rank::kDocument);
      key.append(*payload);
      break;
    }
    case BsonType::Array: {
      key.push_back(rank::kArray);
      if (!append_array_payload(key, value)) return unsupported;
      break;
    }
    case BsonType::Binary: {
      const Binary& b = value.get<Binary>();
      key.push_back(rank::kBinary);
      // A Value's data cannot exceed what BSON can hold (its length field is
      // 32-bit); saturating keeps a run-time value from wrapping the count.
      append_u32_be(key, saturating_narrow<std::uint32_t>(b.bytes.size()));
      append_escaped(key, b.bytes);
      break;
    }
    case BsonType::ObjectId: {
      const ObjectId& o = value.get<ObjectId>();
      key.push_back(rank::kObjectId);
      key.append(reinterpret_cast<const char*>(o.bytes.data()), o.bytes.size());
      break;
    }
    case BsonType::Boolean:
      key.push_back(rank::kBoolean);
      key.push_back(value.get<bool>() ? '\x01' : '\x00');
      break;
    case BsonType::DateTime:
      key.push_back(rank::kDateTime);
      // Flipping the sign bit makes two's complement order unsigned order.
      append_u64_be(key, static_cast<std::uint64_t>(value.get<DateTime>().millis) ^
                             (std::uint64_t{1} << 63));
      break;
    case BsonType::Timestamp: {
      const Timestamp& t = value.get<Timestamp>();
      key.push_back(rank::kTimestamp);
      append_u32_be(key, t.time);
      append_u32_be(key, t.increment);
      break;
    }
    case BsonType::RegularExpression: {
      const Regex& r = value.get<Regex>();
      key.push_back(rank::kRegex);
      append_escaped(key, r.pattern);
      key.append("\x00\x00", 2);
      append_escaped(key, r.options);
      break;
    }
    case BsonType::JavaScriptCodeWithScope:
    case BsonType::Symbol:
    case BsonType::Undefined:
    case BsonType::DbPointer: return unsupported;
  }
  return key;
}

Outcome<SortKey> encode_sort_key_dir(const Value& value, std::int32_t direction) {
  auto key = encode_sort_key(value);
  if (key && direction == -1) {
    for (char& c : *key) c = static_cast<char>(~static_cast<unsigned char>(c));
  }
  return key;
}

Bytes escape_key_bytes(std::string_view bytes) {
  Bytes out;
  out.reserve(bytes.size());
  append_escaped(out, bytes);
  return out;
}

Outcome<Bytes> encode_doc_payload(const Document& document) {
  auto bytes = encode_document(document);
  if (!bytes) return unsupported;
  return escape_key_bytes(*bytes);
}

std::optional<DecimalRepr> int_decimal_repr(Int128 value) {
  ExactNumber n = exact_repr_from_int(value);
  if (n.kind != ExactNumber::Kind::Finite) return std::nullopt;
  return DecimalRepr{n.sign < 0, std::move(n.digits), n.exponent};
}

std::optional<DecimalRepr> parse_decimal_repr(std::string_view text) {
  auto r = decimal_text::parse(text, decimal_text::Mode::Strict);
  if (!r || r->digits.empty()) return std::nullopt;
  return r;
}

Bytes digit_pairs(const std::vector<std::uint8_t>& digits) {
  Bytes out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<char>(10 * digits[i] + digits[i + 1] + 1));
  }
  return out;
}

}  // namespace orvandel::core

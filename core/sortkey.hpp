// The order-preserving sort-key encoding of a value: one type-rank byte and a
// type-specific payload, compared as unsigned bytes (a proper prefix first).
//
// Keys are persistent: every document's id_key and every index entry key is
// built from them, so each byte written here is part of the on-disk format.
// Numerically equal numbers of any numeric type share one key.
//
// Contract: pure functions, thread-safe, never throw. Encoding is unsupported
// only for JavaScript code with scope, Symbol, Undefined and DBPointer, and
// for documents the BSON writer refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "core/outcome.hpp"

namespace orvandel::core {

using SortKey = Bytes;

// Rank bytes of the key (the canonical ranks, except that JavaScript code
// shares the string rank).
namespace sort_key_rank {
inline constexpr std::uint8_t kMinKey = 0x01;
inline constexpr std::uint8_t kNull = 0x02;
inline constexpr std::uint8_t kNumber = 0x03;
inline constexpr std::uint8_t kString = 0x04;
inline constexpr std::uint8_t kDocument = 0x05;
inline constexpr std::uint8_t kArray = 0x06;
inline constexpr std::uint8_t kBinary = 0x07;
inline constexpr std::uint8_t kObjectId = 0x08;
inline constexpr std::uint8_t kBoolean = 0x09;
inline constexpr std::uint8_t kDateTime = 0x0A;
inline constexpr std::uint8_t kTimestamp = 0x0B;
inline constexpr std::uint8_t kRegex = 0x0C;
inline constexpr std::uint8_t kMaxKey = 0x0D;
}  // namespace sort_key_rank

Outcome<SortKey> encode_sort_key(const Value& value);
// Direction -1 complements every byte (rank byte included); any other
// direction leaves the key as it is.
Outcome<SortKey> encode_sort_key_dir(const Value& value, std::int32_t direction);

// Every 0x00 byte is followed by an inserted 0xFF, so that 0x00 0x00 can
// separate escaped strings unambiguously.
Bytes escape_key_bytes(std::string_view bytes);

// The escaped BSON encoding of the document.
Outcome<Bytes> encode_doc_payload(const Document& document);

// Sign, decimal digits (values 0..9, no leading or trailing zero) and
// exponent of a non-zero number.
struct DecimalRepr {
  bool negative = false;
  std::vector<std::uint8_t> digits;
  std::int64_t exponent = 0;
  bool operator==(const DecimalRepr&) const = default;
};

// None for zero.
std::optional<DecimalRepr> int_decimal_repr(__int128 value);
// Strict: none for zero and for an unreadable text (a stray character, an
// empty, sign-only or out-of-range exponent).
std::optional<DecimalRepr> parse_decimal_repr(std::string_view text);
// Digits of even length, two per byte: 10 x d1 + d2 + 1 (0x01..0x64).
Bytes digit_pairs(const std::vector<std::uint8_t>& digits);

}  // namespace orvandel::core

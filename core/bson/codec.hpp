// Reading and writing BSON bytes.
//
// The decoder is strict: every length, terminator and element type is
// checked, strings, field names, code, symbols, regular expressions and
// DBPointer namespaces must be strict UTF-8, and nesting deeper than
// kMaxNestingDepth is refused. Bytes after a document's declared length are
// ignored. A repeated field name keeps its first position and takes the last
// value. Regular-expression options are kept sorted.
//
// The encoder refuses what it could not write faithfully (a zero byte inside a
// field name or a regular expression, text that is not UTF-8, a document over
// INT32_MAX bytes or nested deeper than kMaxNestingDepth) with a BsonError;
// it never writes bytes that the decoder would refuse.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/bson/value.hpp"

namespace orvandel::core {

struct BsonError {
  std::string message;
};

// The length a document declares in its first four bytes (little-endian), or
// none when fewer than four bytes are given. Not checked further.
std::optional<std::int32_t> declared_length(std::string_view bytes);

std::expected<Document, BsonError> decode_document(std::string_view bytes);
// The same, noting whether encode_document gives back exactly the bytes read
// (up to the declared length): not when the decoder normalised something (a
// repeated name, array keys other than "0", "1", ..., unsorted
// regular-expression options).
struct DecodedDocument {
  Document document;
  bool reencodes_exactly = false;
};
std::expected<DecodedDocument, BsonError> decode_document_noting(std::string_view bytes);
// Whether decode_document accepts the bytes; makes the same checks, builds
// nothing.
bool decodes(std::string_view bytes);
// Whether decode_document accepts the bytes and encode_document would give
// them back unchanged (up to the declared length); builds nothing.
bool decodes_exactly(std::string_view bytes);

std::expected<Bytes, BsonError> encode_document(const Document& document);

// The bytes of the one-field document {name: value}.
std::expected<Bytes, BsonError> encode_field(std::string_view name, const Value& value);

}  // namespace orvandel::core

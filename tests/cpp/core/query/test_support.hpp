// Shared by the matcher's tests: the three answers by one letter, and test
// documents written as extended JSON. libbson's JSON reader gives
// "$regex", "$options" and "$type" meanings of their own, so query
// operators are written with '%' in place of '$' ("%gt", "%regex") and
// renamed after parsing; extended-JSON wrappers keep their '$'
// ({"$numberLong": "5"}).
#pragma once

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/bson/codec.hpp"
#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"

namespace orvandel::core::testing {

inline constexpr MatchResult M = MatchResult::Match;
inline constexpr MatchResult N = MatchResult::NoMatch;
inline constexpr MatchResult U = MatchResult::Unsupported;

inline void rename_operators(Value& v);

inline void rename_operators(Document& d) {
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (it->name.starts_with('%')) it->name[0] = '$';
    rename_operators(it->value);
  }
}

inline void rename_operators(Value& v) {
  if (Document* d = v.get_if<Document>()) rename_operators(*d);
  if (Array* a = v.get_if<Array>()) {
    for (Value& e : *a) rename_operators(e);
  }
}

// The BSON bytes of a JSON document, operators not renamed.
inline Bytes json_bytes(std::string_view json) {
  bson_error_t error;
  bson_t* b = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()),
                                 static_cast<ssize_t>(json.size()), &error);
  if (!b) {
    ADD_FAILURE() << "bad test JSON " << json << ": " << error.message;
    return Bytes("\x05\0\0\0\0", 5);
  }
  Bytes out(reinterpret_cast<const char*>(bson_get_data(b)), b->len);
  bson_destroy(b);
  return out;
}

inline Document J(std::string_view json) {
  auto doc = decode_document(json_bytes(json));
  if (!doc) {
    ADD_FAILURE() << "undecodable test JSON " << json << ": " << doc.error().message;
    return {};
  }
  rename_operators(*doc);
  return std::move(*doc);
}

// One value: the JSON of the value alone.
inline Value JV(std::string_view json) {
  Document d = J("{\"v\": " + std::string(json) + "}");
  return d.empty() ? Value() : d.at(0).value;
}

}  // namespace orvandel::core::testing

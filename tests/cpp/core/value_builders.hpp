// Short builders for test values.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "core/bson/value.hpp"

namespace orvandel::core::testing_values {

// Wrappers that each build one Value, so that a test states the exact type of a number instead of
// leaving it to the literal. They hold no state and check nothing.
inline Value i32(std::int32_t v) { return Value(v); }
inline Value i64(std::int64_t v) { return Value(v); }
inline Value dbl(double v) { return Value(v); }
inline Value str(std::string s) { return Value(std::move(s)); }
// The text must parse as a decimal, since the result is dereferenced at once.
inline Value dec(std::string_view text) { return Value(*Decimal128::from_string(text)); }
inline Value nan_value() { return Value(std::numeric_limits<double>::quiet_NaN()); }
// Pass 1 or -1; a sign of 0 would give NaN.
inline Value inf_value(int sign) {
  return Value(sign * std::numeric_limits<double>::infinity());
}
inline Value doc(std::initializer_list<Field> fields) { return Value(Document(fields)); }
inline Value arr(std::initializer_list<Value> values) { return Value(Array(values)); }
// Repeats one byte through the whole id, so different fills give different ids.
inline Value oid(std::uint8_t fill) {
  ObjectId o;
  o.bytes.fill(fill);
  return Value(o);
}
inline Value bin(std::uint8_t subtype, std::string bytes) {
  return Value(Binary{subtype, std::move(bytes)});
}
inline Value regex(std::string pattern, std::string options) {
  return Value(Regex{std::move(pattern), std::move(options)});
}

}  // namespace orvandel::core::testing_values

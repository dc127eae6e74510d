// Table-driven evaluation tests. Values are written in a relaxed JSON text
// (see parse_value) so a case reads like the expression it tests:
//
//   {"$eq of true and 1", "{$eq: [true, 1]}", "true"}
//
// A case evaluates `expr` against `doc` (kSampleDoc when null) and `vars`,
// and expects the value `expected` (identical: same kinds, same field order)
// or no value when `expected` is null. Any two NaNs match.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/bson/value.hpp"

namespace orvandel::core::testing {

// Relaxed JSON: unquoted keys; integers are Int32 when they fit, else Int64,
// or Int64 with an L suffix; numbers with '.' or an exponent are Doubles, as
// are NaN, Inf and -Inf; and the constructors dec("1.5"), date(ms),
// ts(time, inc), oid("24 hex"), regex("pattern", "options"), bin(subtype,
// "bytes"), code("text"), symbol("text"), undefined, minKey and maxKey.
// Throws std::invalid_argument on malformed text (a broken test, not a case).
Value parse_value(std::string_view text);
Document parse_document(std::string_view text);

// A document with a bit of everything the cases read:
// {a: 1, s: "x", n: null, e: "", f: 2.5, big: 5L,
//  arr: [3, 1, 2], docs: [{c: 1}, {c: 2}], d: {e: 5, "": 7, "a.b": 8},
//  "a.b": 9, "": 10, "$x": 11, dec: dec("0")}
extern const char* const kSampleDoc;

struct ExprCase {
  const char* label;
  const char* expr;
  const char* expected;  // null: no value
  const char* doc = nullptr;
  const char* vars = "{}";
};

std::ostream& operator<<(std::ostream& os, const ExprCase& c);

// Evaluates the case's expression against its document and variables.
std::optional<Value> eval_case(const ExprCase& c);

// The parametrised test every family instantiates with its own table.
class ExprTable : public ::testing::TestWithParam<ExprCase> {};

// Test names from labels: letters and digits kept, everything else '_'.
std::string case_name(const ::testing::TestParamInfo<ExprCase>& info);

}  // namespace orvandel::core::testing

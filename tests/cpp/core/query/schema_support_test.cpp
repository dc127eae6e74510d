// The helpers $jsonSchema shares with the type operators.
#include "core/query/schema_support.hpp"

#include <gtest/gtest.h>

#include "core/query/type_ops.hpp"
#include "tests/cpp/core/query/test_support.hpp"

namespace orvandel::core {
namespace {

using testing::JV;

TEST(CanonicalValueKey, NumbersByValueDocumentsByOrder) {
  const auto one = canonical_value_key(Value(std::int32_t{1}));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one, canonical_value_key(Value(1.0)));
  EXPECT_EQ(one, canonical_value_key(Value(std::int64_t{1})));
  EXPECT_EQ(one, canonical_value_key(JV(R"({"$numberDecimal": "1.00"})")));
  EXPECT_NE(one, canonical_value_key(Value(true)));
  EXPECT_NE(one, canonical_value_key(Value("1")));

  // Field order is part of a document's key, so the same two fields swapped give another key.
  EXPECT_NE(canonical_value_key(JV(R"({"x": 1, "y": 2})")),
            canonical_value_key(JV(R"({"y": 2, "x": 1})")));
  // Numbers are brought to one form at depth too: 1 matches 1.0 inside the array, and 2 matches a
  // long 2 one level further down.
  EXPECT_EQ(canonical_value_key(JV(R"({"x": [1, {"z": 2}]})")),
            canonical_value_key(JV(R"({"x": [1.0, {"z": {"$numberLong": "2"}}]})")));
  // Length prefixes keep [[1], 2] apart from [[1, 2]].
  EXPECT_NE(canonical_value_key(JV("[[1], 2]")), canonical_value_key(JV("[[1, 2]]")));

  // A symbol or an undefined value has no key, and one nested deep inside leaves the whole array
  // without one.
  EXPECT_FALSE(canonical_value_key(JV(R"({"$symbol": "s"})")).has_value());
  EXPECT_FALSE(canonical_value_key(JV(R"([1, {"a": {"$undefined": true}}])")).has_value());
}

TEST(SchemaNumberCmp, OnlyNumericBoundsAreCompared) {
  EXPECT_EQ(schema_number_cmp(Value(std::int32_t{2}), Value(1.5)), Order::Greater);
  EXPECT_EQ(schema_number_cmp(Value(1.0), Value(std::int64_t{1})), Order::Equal);
  // A boolean on the left still gets an order, true being above 0, whereas a string or a decimal
  // on either side gives Incomparable.
  EXPECT_EQ(schema_number_cmp(Value(true), Value(std::int32_t{0})), Order::Greater);
  EXPECT_EQ(schema_number_cmp(Value("a"), Value(std::int32_t{0})), Order::Incomparable);
  EXPECT_EQ(schema_number_cmp(JV(R"({"$numberDecimal": "1"})"), Value(std::int32_t{0})),
            Order::Incomparable);
  EXPECT_EQ(schema_number_cmp(Value(std::int32_t{0}), JV(R"({"$numberDecimal": "1"})")),
            Order::Incomparable);
  EXPECT_EQ(schema_number_cmp(Value(std::int32_t{0}), Value("1")), Order::Incomparable);
}

// The second argument names a type by alias or by numeric code, and the code may arrive as int32,
// int64 or double. A fractional code such as 1.5 or a boolean matches nothing, and "number" takes
// in decimals as well.
TEST(ValueHasType, TypeOperandKinds) {
  EXPECT_TRUE(value_has_type(Value(std::int32_t{1}), Value("int")));
  EXPECT_TRUE(value_has_type(Value(std::int32_t{1}), Value(16.0)));
  EXPECT_FALSE(value_has_type(Value(1.5), Value(1.5)));
  EXPECT_FALSE(value_has_type(Value(1.0), Value(true)));
  EXPECT_TRUE(value_has_type(JV(R"({"$numberDecimal": "1"})"), Value(std::int64_t{19})));
  EXPECT_TRUE(value_has_type(JV(R"({"$numberDecimal": "1"})"), Value("number")));
  EXPECT_FALSE(value_has_type(Value("x"), Value("number")));
  EXPECT_TRUE(value_has_type(JV(R"({"$code": "f"})"), Value("javascript")));
  EXPECT_TRUE(value_has_type(JV(R"({"$minKey": 1})"), Value(-1.0)));
  // Not validated here: unknown names and codes simply match nothing.
  EXPECT_FALSE(value_has_type(Value(std::int32_t{1}), Value("integer")));
  EXPECT_FALSE(value_has_type(Value(std::int32_t{1}), Value(std::int32_t{0})));
}

}  // namespace
}  // namespace orvandel::core

/*
 * Checks the in-memory value model: ordered documents, the two notions of equality, type tags,
 * nesting depth, generated ids and decimal text. Documents keep the order of their fields, and
 * that order counts for identical but not for ==. Doubles split the two comparisons as well,
 * through NaN and signed zero. The depth test builds a chain far deeper than recursion could be
 * trusted with, so it also takes that chain apart by hand.
 */
#include "core/bson/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace orvandel::core {
namespace {

TEST(Document, InsertKeepsPositionAndRemoveClosesTheGap) {
  Document d{{"a", std::int32_t{1}}, {"b", std::int32_t{2}}, {"c", std::int32_t{3}}};
  // Inserting an existing name replaces the value in its old place, while a new name goes to the
  // end. The size is therefore 4 after two inserts into three fields.
  d.insert("a", "new");
  d.insert("d", Null{});
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d.at(0).name, "a");
  EXPECT_EQ(*d.get("a"), Value("new"));
  EXPECT_EQ(d.at(3).name, "d");

  auto removed = d.remove("b");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, Value(std::int32_t{2}));
  // Removing a name that is already gone returns an empty result.
  EXPECT_FALSE(d.remove("b"));
  std::vector<std::string> names;
  for (const Field& f : d) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_FALSE(d.contains("b"));
  EXPECT_EQ(d.get("zz"), nullptr);
  // The pointer refers to the stored value, so the write changes the document itself.
  d.get_mut("c")->get<std::int32_t>() = 30;
  EXPECT_EQ(*d.get("c"), Value(std::int32_t{30}));
  d.clear();
  EXPECT_TRUE(d.empty());
}

// With ==, fields are matched by name, and both the names and the number of fields must agree. The
// identical check also requires the same order, as the encoded bytes would differ.
TEST(Document, EqualityIsMapEqualityButIdenticalNeedsTheSameBytes) {
  const Document ab{{"a", std::int32_t{1}}, {"b", 2.0}};
  const Document ba{{"b", 2.0}, {"a", std::int32_t{1}}};
  EXPECT_EQ(ab, ba);
  EXPECT_FALSE(identical(ab, ba));
  EXPECT_TRUE(identical(ab, Document{{"a", std::int32_t{1}}, {"b", 2.0}}));
  EXPECT_NE(ab, (Document{{"a", std::int32_t{1}}}));
  EXPECT_NE(ab, (Document{{"a", std::int32_t{1}}, {"c", 2.0}}));
  // Types count in both.
  EXPECT_NE(Value(std::int32_t{1}), Value(std::int64_t{1}));
  EXPECT_FALSE(identical(Value(std::int32_t{1}), Value(1.0)));
}

// The two comparisons disagree in both directions: == joins 0.0 and -0.0 but separates NaN from
// itself, while identical does the reverse. The nested cases show that identical applies its own
// rule inside arrays, documents and code scopes.
TEST(Value, DoublesUnderBothEqualities) {
  EXPECT_EQ(Value(0.0), Value(-0.0));
  EXPECT_FALSE(identical(Value(0.0), Value(-0.0)));
  EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
  EXPECT_TRUE(identical(Value(std::nan("")), Value(std::nan(""))));
  EXPECT_TRUE(identical(Value(Array{Document{{"x", std::nan("")}}}),
                        Value(Array{Document{{"x", std::nan("")}}})));
  EXPECT_FALSE(identical(Value(Array{1.0}), Value(Array{1.0, 1.0})));
  EXPECT_FALSE(identical(Value(JavaScriptCodeWithScope{"c", {{"a", 0.0}}}),
                         Value(JavaScriptCodeWithScope{"c", {{"a", -0.0}}})));
}

TEST(Value, TypeBytesAndNumbers) {
  EXPECT_EQ(Value(1.0).type(), BsonType::Double);
  EXPECT_EQ(Value("s").type(), BsonType::String);
  EXPECT_EQ(Value(Document{}).type(), BsonType::Document);
  EXPECT_EQ(Value(Array{}).type(), BsonType::Array);
  EXPECT_EQ(Value(true).type(), BsonType::Boolean);
  EXPECT_EQ(Value().type(), BsonType::Null);
  EXPECT_EQ(Value(Regex{}).type(), BsonType::RegularExpression);
  EXPECT_EQ(Value(JavaScriptCodeWithScope{}).type(), BsonType::JavaScriptCodeWithScope);
  EXPECT_EQ(Value(std::int32_t{1}).type(), BsonType::Int32);
  EXPECT_EQ(Value(Timestamp{}).type(), BsonType::Timestamp);
  EXPECT_EQ(Value(std::int64_t{1}).type(), BsonType::Int64);
  EXPECT_EQ(Value(Decimal128{}).type(), BsonType::Decimal128);
  EXPECT_EQ(Value(MinKey{}).type(), BsonType::MinKey);
  EXPECT_EQ(Value(MaxKey{}).type(), BsonType::MaxKey);
  // Decimals count as numbers. Numeric-looking strings and booleans do not.
  for (const Value& v : {Value(1.0), Value(std::int32_t{1}), Value(std::int64_t{1}), Value(Decimal128{})}) {
    EXPECT_TRUE(v.is_number());
  }
  EXPECT_FALSE(Value("1").is_number());
  EXPECT_FALSE(Value(true).is_number());
}

// A scalar has depth 0 and each container adds one, even when empty.
TEST(Value, NestingDepth) {
  EXPECT_EQ(nesting_depth(Value(std::int32_t{1})), 0);
  EXPECT_EQ(nesting_depth(Value(Array{})), 1);
  EXPECT_EQ(nesting_depth(Document{}), 1);
  EXPECT_EQ(nesting_depth(Document{{"a", std::int32_t{1}}}), 1);
  const Document deep{{"a", Array{std::int32_t{1}, Document{{"b", Array{Array{}}}}}}, {"c", Document{}}};
  // The longest path is document, array "a", document, array "b", empty array, which makes 5.
  // Field "c" reaches only 2.
  EXPECT_EQ(nesting_depth(deep), 5);
  // The scope document counts as one level and its field "s" as the second. The code value adds
  // none.
  EXPECT_EQ(nesting_depth(Value(JavaScriptCodeWithScope{"c", {{"s", Document{}}}})), 2);
  // Measured without recursion, so a value far beyond the bound is fine.
  Value v = Array{};
  // Moving avoids copying the whole chain on each pass. The first array plus 100000 wrappers gives
  // 100001.
  for (int i = 0; i < 100000; ++i) {
    Array wrap;
    wrap.push_back(std::move(v));
    v = std::move(wrap);
  }
  EXPECT_EQ(nesting_depth(v), 100001);
  // Unwind by hand: destroying such a chain recursively is not what is tested.
  while (Array* a = v.get_if<Array>()) {
    // The innermost array is empty, so the loop must stop before calling front() on it.
    if (a->empty()) break;
    // The element lives inside v, so it is moved out first. Assigning it to v directly could
    // destroy the source during the assignment.
    Value inner = std::move(a->front());
    v = std::move(inner);
  }
}

TEST(ObjectId, GeneratedIdsAreDistinctAndHex) {
  std::set<ObjectId> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(ObjectId::generate());
  EXPECT_EQ(seen.size(), 1000u);
  // Twelve bytes give 24 lowercase hex digits.
  const std::string hex = ObjectId::generate().hex();
  EXPECT_EQ(hex.size(), 24u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The text keeps the sign of zero, trailing zeros and the exponent, so "1E+3" and "1000" each come
// back as written, although they are the same number.
TEST(Decimal128, TextRoundTrip) {
  for (const char* text : {"0", "-0", "1.50", "1E+3", "-1.234E-10", "Infinity", "-Infinity", "NaN",
                           "9.999999999999999999999999999999999E+6144"}) {
    auto d = Decimal128::from_string(text);
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(d->to_string(), text);
  }
  EXPECT_EQ(Decimal128::from_string("1000")->to_string(), "1000");
  EXPECT_FALSE(Decimal128::from_string("abc"));
  EXPECT_FALSE(Decimal128::from_string(""));
  EXPECT_FALSE(Decimal128::from_string("1.5x"));
}

}  // namespace
}  // namespace orvandel::core

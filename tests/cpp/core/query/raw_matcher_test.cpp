// What only the encoded form can carry: damaged bytes, repeated names, and
// positions too large for 64 bits; and the reader that walks the bytes.
#include "core/query/raw_matcher.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/bson/codec.hpp"
#include "core/query/matcher.hpp"
#include "core/query/raw_reader.hpp"
#include "tests/cpp/core/query/test_support.hpp"

namespace orvandel::core {
namespace {

using testing::J;

using testing::M;
using testing::N;
using testing::U;

// BSON bytes assembled by hand, for what the encoder never writes.
class RawDoc {
 public:
  RawDoc& int32(std::string_view name, std::int32_t v) {
    head(0x10, name);
    le32(static_cast<std::uint32_t>(v));
    return *this;
  }
  RawDoc& string(std::string_view name, std::string_view text) {
    head(0x02, name);
    le32(static_cast<std::uint32_t>(text.size() + 1));
    body_.append(text);
    body_.push_back('\0');
    return *this;
  }
  RawDoc& boolean_byte(std::string_view name, char byte) {
    head(0x08, name);
    body_.push_back(byte);
    return *this;
  }
  RawDoc& sub(std::uint8_t type, std::string_view name, const Bytes& doc) {
    head(type, name);
    body_.append(doc);
    return *this;
  }
  // Raw bytes appended as they are.
  RawDoc& bytes(std::string_view b) {
    body_.append(b);
    return *this;
  }
  Bytes build() const {
    Bytes out;
    const auto len = static_cast<std::uint32_t>(body_.size() + 5);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
    out.append(body_);
    out.push_back('\0');
    return out;
  }

 private:
  void head(std::uint8_t type, std::string_view name) {
    body_.push_back(static_cast<char>(type));
    body_.append(name);
    body_.push_back('\0');
  }
  void le32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) body_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  Bytes body_;
};

Bytes encoded(std::string_view json) { return *encode_document(J(json)); }

TEST(RawMatcher, DamageAfterTheFieldGoesUnnoticedByFieldClauses) {
  // "a" is intact; the element after it has an unknown type byte.
  const Bytes bytes = RawDoc().int32("a", 1).bytes(std::string("\x42z\0", 3)).build();
  ASSERT_FALSE(decode_document(bytes).has_value());
  EXPECT_EQ(matches_raw(bytes, J(R"({"a": 1})")), M);
  EXPECT_EQ(matches_raw(bytes, J(R"({"a": 2})")), N);
  EXPECT_EQ(matches_raw(bytes, J(R"({"b": 2})")), U);  // must read past the damage
  EXPECT_EQ(matches_raw(bytes, J(R"({"%expr": true})")), U);
  EXPECT_EQ(matches_raw(bytes, J(R"({"%comment": 1})")), M);
  EXPECT_EQ(matches_raw(bytes, J(R"({"%or": [{"a": 1}, {"b": 1}]})")), M);
  EXPECT_EQ(matches_raw(bytes, J(R"({"%or": [{"b": 1}, {"a": 1}]})")), U);
}

TEST(RawMatcher, UndecodableValuesReachedAreUnsupported) {
  const Bytes bad_utf8 = RawDoc().string("s", "\xC3\x28").int32("a", 1).build();
  EXPECT_EQ(matches_raw(bad_utf8, J(R"({"a": 1})")), M);
  EXPECT_EQ(matches_raw(bad_utf8, J(R"({"s": "x"})")), U);

  const Bytes bad_bool = RawDoc().boolean_byte("t", '\x02').build();
  EXPECT_EQ(matches_raw(bad_bool, J(R"({"t": true})")), U);
  EXPECT_EQ(matches_raw(bad_bool, J(R"({"u": null})")), M);

  const Bytes inner_bad = RawDoc().bytes(std::string("\x42q\0", 3)).build();
  const Bytes nested = RawDoc().sub(0x03, "a", inner_bad).build();
  EXPECT_EQ(matches_raw(nested, J(R"({"a.b": 1})")), U);
  EXPECT_EQ(matches_raw(nested, J(R"({"a": {"%exists": true}})")), U);  // decoding a fails
  const Bytes array_bad = RawDoc().sub(0x04, "a", inner_bad).build();
  EXPECT_EQ(matches_raw(array_bad, J(R"({"a.b": 1})")), U);
  EXPECT_EQ(matches_raw(array_bad, J(R"({"a.0": 1})")), U);
}

TEST(RawMatcher, TruncatedAndShortInput) {
  const Bytes whole = encoded(R"({"a": 1, "b": "text"})");
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const Bytes cut = whole.substr(0, n);
    EXPECT_EQ(matches_raw(cut, J(R"({"b": "text"})")), U) << n;
    EXPECT_EQ(matches_raw(cut, J(R"({})")), M) << n;
  }
  // A declared length shorter than the elements it claims.
  Bytes lying = whole;
  lying[0] = 9;
  EXPECT_EQ(matches_raw(lying, J(R"({"b": "text"})")), U);
  // Bytes after the declared length are ignored.
  EXPECT_EQ(matches_raw(whole + "garbage", J(R"({"b": "text"})")), M);
}

TEST(RawMatcher, RepeatedNameTakesTheFirstOccurrence) {
  const Bytes bytes = RawDoc().int32("a", 1).int32("a", 2).build();
  EXPECT_EQ(matches_raw(bytes, J(R"({"a": 1})")), M);
  EXPECT_EQ(matches_raw(bytes, J(R"({"a": 2})")), N);
  // The decoded document keeps the last value.
  EXPECT_EQ(matches(*decode_document(bytes), J(R"({"a": 2})")), M);
}

// $expr reads the encoded document in place; what it reads must be what the
// decoded document holds, whichever way an expression reaches it.
TEST(RawMatcher, ExprReadsTheEncodedDocumentAsTheDecoderWould) {
  const Bytes plain = encoded(R"({"a": 2, "b": {"c": "x"}, "arr": [5, {"d": 1}]})");
  const Bytes repeated = RawDoc().int32("a", 1).string("b", "y").int32("a", 2).build();
  const Bytes with_binary =
      RawDoc().int32("a", 2).bytes(std::string("\x05z\0\x01\0\0\0\0q", 9)).build();
  ASSERT_TRUE(decode_document(with_binary).has_value());
  // Operator names are written with '%' (test_support.hpp); paths keep '$'.
  const char* const expressions[] = {
      R"({"%eq": ["$a", 2]})",
      R"({"%lt": [1, "$a"]})",
      R"({"%eq": ["$b.c", "x"]})",
      R"({"%eq": ["$b", "y"]})",
      R"({"%eq": ["$arr.0", 5]})",
      R"({"%eq": ["$arr.1.d", 1]})",
      R"({"%eq": ["$missing", null]})",
      R"({"%eq": [{"%add": ["$a", 0]}, 2]})",
      R"({"%eq": ["$$ROOT", {"a": 2}]})",
      R"({"%eq": ["$$CURRENT.a", 2]})",
      R"({"%eq": [{"%getField": "a"}, 2]})",
      R"({"%eq": [{"%getField": {"field": "c", "input": "$b"}}, "x"]})",
      R"({"%eq": [{"%type": "$missing"}, "missing"]})",
      R"({"%eq": [{"%type": "$arr"}, "array"]})",
      R"({"%let": {"vars": {"x": "$a"}, "in": {"%gte": ["$$x", 2]}}})",
      R"("$a")",
  };
  int matched = 0;
  for (const Bytes* bytes : {&plain, &repeated, &with_binary}) {
    const Document decoded = *decode_document(*bytes);
    for (const char* expression : expressions) {
      const Document filter{{"$expr", testing::JV(expression)}};
      const MatchResult expected = matches(decoded, filter);
      EXPECT_EQ(matches_raw(*bytes, filter), expected) << expression;
      matched += expected == M ? 1 : 0;
    }
  }
  EXPECT_GT(matched, 20);
  const Document last_a = J(R"({"%expr": {"%eq": ["$a", 2]}})");
  EXPECT_EQ(matches_raw(repeated, last_a), M);
  EXPECT_EQ(matches_raw(plain, last_a), M);

  // Damage anywhere makes $expr unsupported, even off the paths it reads.
  const Bytes damaged = RawDoc().int32("a", 2).bytes(std::string("\x42z\0", 3)).build();
  EXPECT_EQ(matches_raw(damaged, last_a), U);
  const Bytes bad_text = RawDoc().int32("a", 2).string("s", "\xC3\x28").build();
  EXPECT_EQ(matches_raw(bad_text, last_a), U);
}

TEST(RawMatcher, PositionTooLargeForSixtyFourBitsAgainstAnArray) {
  const Document doc = J(R"({"a": [1], "d": {"99999999999999999999": 3}})");
  const Bytes bytes = *encode_document(doc);
  const Document filter = J(R"({"a.99999999999999999999": null})");
  EXPECT_EQ(matches_raw(bytes, filter), U);
  EXPECT_EQ(matches(doc, filter), M);
  // Against a document it is an ordinary name.
  const Document by_name = J(R"({"d.99999999999999999999": 3})");
  EXPECT_EQ(matches_raw(bytes, by_name), M);
  EXPECT_EQ(matches(doc, by_name), M);
  // The largest 64-bit position is just missing.
  EXPECT_EQ(matches_raw(bytes, J(R"({"a.18446744073709551615": null})")), M);
}

TEST(RawMatcher, EveryPositionOfTheMatchingElement) {
  for (int at = 0; at < 5; ++at) {
    Array elements;
    for (int i = 0; i < 5; ++i) {
      elements.push_back(Document{{"b", Value(std::int32_t{i == at ? 1 : 0})}});
    }
    const Document doc{{"a", Value(elements)}};
    const Bytes bytes = *encode_document(doc);
    EXPECT_EQ(matches_raw(bytes, J(R"({"a.b": 1})")), M) << at;
    EXPECT_EQ(matches_raw(bytes, J("{\"a." + std::to_string(at) + ".b\": 1}")), M) << at;
    EXPECT_EQ(matches_raw(bytes, J(R"({"a.b": 2})")), N) << at;
  }
}

TEST(RawElementReader, StepsThroughElementsAndStopsAtDamage) {
  const Bytes bytes = encoded(R"({"a": 1, "b": [1, {"c": "x"}], "d": {"$numberDecimal": "1"}})");
  auto reader = RawElementReader::open(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size());
  ASSERT_TRUE(reader.has_value());
  std::string_view name;
  RawValue value;
  ASSERT_EQ(reader->next(name, value), RawElementReader::Step::Element);
  EXPECT_EQ(name, "a");
  EXPECT_EQ(value.type, BsonType::Int32);
  ASSERT_EQ(reader->next(name, value), RawElementReader::Step::Element);
  EXPECT_EQ(name, "b");
  EXPECT_TRUE(value.is_container());
  ASSERT_EQ(reader->next(name, value), RawElementReader::Step::Element);
  EXPECT_EQ(value.size, 16u);
  EXPECT_EQ(reader->next(name, value), RawElementReader::Step::End);
  EXPECT_EQ(reader->next(name, value), RawElementReader::Step::End);

  // A string whose declared length runs past the document.
  Bytes damaged = RawDoc().string("s", "abc").build();
  damaged[4 + 1 + 2] = 100;
  reader = RawElementReader::open(reinterpret_cast<const std::uint8_t*>(damaged.data()),
                                  damaged.size());
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->next(name, value), RawElementReader::Step::Corrupt);
  EXPECT_EQ(reader->next(name, value), RawElementReader::Step::Corrupt);

  EXPECT_FALSE(RawElementReader::open(nullptr, 0).has_value());
  const Bytes unterminated("\x05\0\0\0\x01", 5);
  EXPECT_FALSE(RawElementReader::open(reinterpret_cast<const std::uint8_t*>(unterminated.data()),
                                      unterminated.size())
                   .has_value());
}

}  // namespace
}  // namespace orvandel::core

namespace orvandel::core {
namespace {

// Filters as deep as the decoder lets through: the matchers recurse once per
// level and must stay well within the stack, sanitizers included.
TEST(DeepFilters, NestingAtTheDecoderBound) {
  const int levels = kMaxNestingDepth / 2 - 2;  // each level nests an array and a document
  Document and_filter{{"a", Value(std::int32_t{1})}};
  Value not_operand(Document{{"$gt", Value(std::int32_t{5})}});
  for (int i = 0; i < levels; ++i) {
    and_filter = Document{{"$and", Value(Array{Value(std::move(and_filter))})}};
    not_operand = Value(Document{{"$not", std::move(not_operand)}});
  }
  const Document not_filter{{"a", std::move(not_operand)}};
  for (const Document& filter : {std::cref(and_filter), std::cref(not_filter)}) {
    const auto bytes = encode_document(filter);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(decode_document(*bytes).has_value());
  }
  const Document doc = J(R"({"a": 1})");
  const Bytes raw = *encode_document(doc);
  EXPECT_EQ(matches(doc, and_filter), M);
  EXPECT_EQ(matches_raw(raw, and_filter), M);
  // An even number of $not around $gt 5 on a = 1: NoMatch; odd: Match.
  const MatchResult expected = levels % 2 == 0 ? N : M;
  EXPECT_EQ(matches(doc, not_filter), expected);
  EXPECT_EQ(matches_raw(raw, not_filter), expected);
}

}  // namespace
}  // namespace orvandel::core

/*
 * Pins the exact bytes that sort keys are made of and checks that comparing those bytes orders
 * values as intended. A key is one rank byte for the type followed by a payload, and a descending
 * key is its bitwise complement. The tables feed SortKeyBytes, which turns hex text into bytes
 * with hex() and tries every direction. Later tests cover values without a key, the helpers for
 * escaping and decimal digits, and the agreement of number keys with compare_values. Integers are
 * also checked against the decimal route, because equal numbers of different types must share one
 * key.
 */
#include "core/sortkey.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/bson/text.hpp"
#include "core/compare.hpp"
#include "tests/cpp/core/value_builders.hpp"

namespace orvandel::core {
namespace {

using namespace testing_values;

// "03 C0 80" -> bytes.
Bytes hex(std::string_view text) {
  // Each step reads two digits at once, so the text must consist of whole pairs; blanks may stand
  // only between them.
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes complement(Bytes b) {
  // The detour through unsigned char keeps the result the same whether or not plain char is
  // signed.
  for (char& c : b) c = static_cast<char>(~static_cast<unsigned char>(c));
  return b;
}

struct KeyCase {
  std::string name;
  Value value;
  std::string key_hex;
};

class SortKeyBytes : public testing::TestWithParam<KeyCase> {};

// A direction of 0 counts as ascending; only -1 among the directions tried here flips the bytes.
TEST_P(SortKeyBytes, EncodesInBothDirections) {
  const Bytes expected = hex(GetParam().key_hex);
  EXPECT_EQ(encode_sort_key(GetParam().value), expected);
  EXPECT_EQ(encode_sort_key_dir(GetParam().value, 1), expected);
  EXPECT_EQ(encode_sort_key_dir(GetParam().value, 0), expected);
  EXPECT_EQ(encode_sort_key_dir(GetParam().value, -1), complement(expected));
}

ObjectId counting_oid() {
  ObjectId o;
  for (std::size_t i = 0; i < o.bytes.size(); ++i) o.bytes[i] = static_cast<std::uint8_t>(i);
  return o;
}

// After rank 03 comes a class byte: 00 NaN, 20 minus infinity, 40 negative, 80 zero, C0 positive,
// FF infinity. A positive number adds 80 plus its decimal exponent, then each digit pair plus one,
// then 00. For 12345 that is 84, then 12, 34 and 50 as 0D 23 33. A negative number uses 7F minus
// the exponent, 99 minus each pair, and FF. Exponents outside -128 to 127, on either side, give FF
// FF, or 00 00 when negative.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SortKeyBytes,
    testing::Values(
        KeyCase{"Zero", i32(0), "03 80"}, KeyCase{"MinusZero", dbl(-0.0), "03 80"},
        KeyCase{"Int64Zero", i64(0), "03 80"},
        KeyCase{"DecimalMinusZeroExp", dec("-0E+3"), "03 80"},
        KeyCase{"One", i32(1), "03 C0 80 0B 00"},
        KeyCase{"MinusOne", i64(-1), "03 40 7F 59 FF"},
        KeyCase{"Half", dbl(0.5), "03 C0 7F 33 00"},
        KeyCase{"Hundred", i32(100), "03 C0 82 0B 00"},
        KeyCase{"NinetyNine", dbl(99.0), "03 C0 81 64 00"},
        KeyCase{"I12345", i32(12345), "03 C0 84 0D 23 33 00"},
        KeyCase{"Minus12345", i64(-12345), "03 40 7B 57 41 31 FF"},
        KeyCase{"MinusTwoAndAHalf", dbl(-2.5), "03 40 7F 4A FF"},
        KeyCase{"Thousandth", dbl(0.001), "03 C0 7D 0B 00"},
        KeyCase{"OneEMinus128", dbl(1e-128), "03 C0 00 0B 00"},
        KeyCase{"OneE127", dbl(1e127), "03 C0 FF 0B 00"},
        KeyCase{"OneE128Saturates", dbl(1e128), "03 C0 FF FF"},
        KeyCase{"OneE300", dbl(1e300), "03 C0 FF FF"},
        KeyCase{"OneEMinus129Saturates", dbl(1e-129), "03 C0 FF FF"},
        KeyCase{"OneEMinus200", dbl(1e-200), "03 C0 FF FF"},
        KeyCase{"MinusOneEMinus200", dbl(-1e-200), "03 40 00 00"},
        KeyCase{"MinusOneEMinus129", dec("-1E-129"), "03 40 00 00"},
        KeyCase{"MinusOneE200", dbl(-1e200), "03 40 00 00"},
        KeyCase{"DoubleNaN", nan_value(), "03 00"}, KeyCase{"DecimalNaN", dec("NaN"), "03 00"},
        KeyCase{"Infinity", inf_value(1), "03 FF"},
        KeyCase{"MinusInfinity", inf_value(-1), "03 20"},
        KeyCase{"DecimalMinusInfinity", dec("-Infinity"), "03 20"},
        KeyCase{"Int32Five", i32(5), "03 C0 80 33 00"}, KeyCase{"Int64Five", i64(5), "03 C0 80 33 00"},
        KeyCase{"DoubleFive", dbl(5.0), "03 C0 80 33 00"},
        KeyCase{"DecimalFive", dec("5"), "03 C0 80 33 00"},
        KeyCase{"DecimalFivePointZeroZero", dec("5.00"), "03 C0 80 33 00"},
        KeyCase{"Int64Min", i64(std::numeric_limits<std::int64_t>::min()),
                "03 40 6D 07 4C 3E 4F 3F 0E 34 18 13 13 FF"}),
    [](const auto& info) { return info.param.name; });

// A zero byte in variable data is written as 00 FF. Binary data starts with its length in four
// unescaped big-endian bytes, and its subtype leaves no trace in the key. Dates have their sign
// bit flipped so that -1 (7F FF ...) sorts before 0 (80 00 ...). A regex puts 00 00 between
// pattern and options. Documents and arrays are the escaped bytes of their BSON form, an array
// using its indexes as field names.
INSTANTIATE_TEST_SUITE_P(
    Others, SortKeyBytes,
    testing::Values(
        KeyCase{"MinKey", Value(MinKey{}), "01"}, KeyCase{"Null", Value(Null{}), "02"},
        KeyCase{"MaxKey", Value(MaxKey{}), "0D"},
        KeyCase{"StringWithNul", str(std::string("a\0b", 3)), "04 61 00 FF 62"},
        KeyCase{"EmptyString", str(""), "04"},
        KeyCase{"CodeLikeString", Value(JavaScriptCode{std::string("a\0b", 3)}), "04 61 00 FF 62"},
        KeyCase{"BinarySubtype0", bin(0, std::string("\0\x01", 2)), "07 00 00 00 02 00 FF 01"},
        KeyCase{"BinarySubtype4", bin(4, std::string("\0\x01", 2)), "07 00 00 00 02 00 FF 01"},
        KeyCase{"EmptyBinary", bin(0x80, ""), "07 00 00 00 00"},
        KeyCase{"ObjectId", Value(counting_oid()), "08 00 01 02 03 04 05 06 07 08 09 0A 0B"},
        KeyCase{"False", Value(false), "09 00"}, KeyCase{"True", Value(true), "09 01"},
        KeyCase{"DateMinusOne", Value(DateTime{-1}), "0A 7F FF FF FF FF FF FF FF"},
        KeyCase{"DateZero", Value(DateTime{0}), "0A 80 00 00 00 00 00 00 00"},
        KeyCase{"DateMin", Value(DateTime{std::numeric_limits<std::int64_t>::min()}),
                "0A 00 00 00 00 00 00 00 00"},
        KeyCase{"Timestamp", Value(Timestamp{0x01020304u, 0xFFFFFFFEu}),
                "0B 01 02 03 04 FF FF FF FE"},
        KeyCase{"Regex", regex("a", "i"), "0C 61 00 00 69"},
        KeyCase{"RegexWithNul", regex(std::string("a\0", 2), ""), "0C 61 00 FF 00 00"},
        // {"0": true}: 09 00 00 00 | 08 "0" 00 01 | 00, escaped.
        KeyCase{"ArrayOfTrue", arr({Value(true)}), "06 09 00 FF 00 FF 00 FF 08 30 00 FF 01 00 FF"},
        KeyCase{"EmptyArray", arr({}), "06 05 00 FF 00 FF 00 FF 00 FF"},
        // {a: {b: 1}}: 14 00 00 00 | 03 "a" 00 | 0C 00 00 00 10 "b" 00 01 00 00 00 00 | 00.
        KeyCase{"NestedDocument", doc({{"a", doc({{"b", i32(1)}})}}),
                "05 14 00 FF 00 FF 00 FF 03 61 00 FF 0C 00 FF 00 FF 00 FF 10 62 00 FF 01 00 FF 00 "
                "FF 00 FF 00 FF 00 FF"},
        // [[]]: 0D 00 00 00 | 04 "0" 00 05 00 00 00 00 | 00.
        KeyCase{"NestedArray", arr({arr({})}),
                "06 0D 00 FF 00 FF 00 FF 04 30 00 FF 05 00 FF 00 FF 00 FF 00 FF 00 FF"}),
    [](const auto& info) { return info.param.name; });

TEST(SortKey, DescendingOneAsGiven) {
  // This is 03 C0 80 0B 00 with every bit flipped, the rank byte included.
  EXPECT_EQ(encode_sort_key_dir(i32(1), -1), hex("FC 3F 7F F4 FF"));
}

// String keys have no end marker, so the key of "ab" is a prefix of the key of "abc", and it
// remains one after complementing: FB 9E 9D against FB 9E 9D 9C. A shorter prefix therefore comes
// first in both directions.
TEST(SortKey, PrefixStaysFirstUnderEitherDirection) {
  for (int dir : {1, -1}) {
    const Bytes ab = *encode_sort_key_dir(str("ab"), dir);
    const Bytes abc = *encode_sort_key_dir(str("abc"), dir);
    EXPECT_LT(ab, abc) << dir;
  }
}

TEST(SortKey, TypesWithoutKeyAreUnsupported) {
  // Code with a scope has no key, unlike plain code, which is encoded as a string. The direction
  // makes no difference to the refusal.
  for (const Value& v : {Value(Undefined{}), Value(Symbol{"s"}),
                         Value(DbPointer{"db.c", ObjectId{}}),
                         Value(JavaScriptCodeWithScope{"f", Document{{"x", i32(1)}}})}) {
    EXPECT_EQ(encode_sort_key(v), unsupported) << debug_text(v);
    EXPECT_EQ(encode_sort_key_dir(v, -1), unsupported) << debug_text(v);
  }
  // Nested inside a document, the writer takes them.
  EXPECT_TRUE(encode_sort_key(doc({{"a", Value(Symbol{"s"})}})).has_value());
}

TEST(SortKey, UnwritableDocumentFails) {
  // A zero byte inside a field name cannot be written as BSON.
  EXPECT_EQ(encode_sort_key(doc({{std::string("a\0b", 3), i32(1)}})), unsupported);
  // The bad name sits one level down here, and the failure still reaches the outer array's key.
  EXPECT_EQ(encode_sort_key(arr({doc({{std::string("\0", 1), i32(1)}})})), unsupported);
}

TEST(SortKey, EscapeKeyBytes) {
  EXPECT_EQ(escape_key_bytes(""), "");
  // Only zero bytes are escaped. FF passes through unchanged, so 00 00 FF becomes 00 FF 00 FF FF.
  EXPECT_EQ(escape_key_bytes(std::string("\0\0\xFF", 3)), hex("00 FF 00 FF FF"));
}

// A DecimalRepr holds the sign, the digits without leading or trailing zeros, and the power of ten
// of the last digit. So -1200 is 12 times 10^2, and "1.5E+3" is 15 times 10^2. Zero has no such
// form and gives nullopt.
TEST(SortKey, DecimalHelpers) {
  EXPECT_EQ(int_decimal_repr(0), std::nullopt);
  EXPECT_EQ(int_decimal_repr(-1200), (DecimalRepr{true, {1, 2}, 2}));
  EXPECT_EQ(parse_decimal_repr("1.5E+3"), (DecimalRepr{false, {1, 5}, 2}));
  EXPECT_EQ(parse_decimal_repr("-0.00100"), (DecimalRepr{true, {1}, -3}));
  EXPECT_EQ(parse_decimal_repr("0.000"), std::nullopt);
  // Unreadable texts read as zero: a stray character, an empty exponent.
  EXPECT_EQ(parse_decimal_repr("1_0"), std::nullopt);
  EXPECT_EQ(parse_decimal_repr("1e"), std::nullopt);
  EXPECT_EQ(parse_decimal_repr("1e99999999999999999999"), std::nullopt);
  // Each pair becomes its value plus one: 00, 99 and 12 give 1, 100 and 13. No digit pair can thus
  // produce the byte 00 that ends a positive number.
  EXPECT_EQ(digit_pairs({0, 0, 9, 9, 1, 2}), hex("01 64 0D"));
}

// Numbers of every type in a wide range: their keys order as their values do
// (everything here lies inside the exponent range of the payload).
TEST(SortKey, NumberKeysOrderAsValues) {
  // The fixed seed makes the generated sequence repeatable between runs of the same build.
  std::mt19937_64 rng(2024);
  std::vector<Value> values;
  for (int i = 0; i < 400; ++i) {
    const double mantissa = std::uniform_real_distribution<double>(-10, 10)(rng);
    // The remainder is cast to int before 30 is taken off; in unsigned arithmetic a small
    // remainder would wrap around. The exponent runs from -30 to 29.
    const int exp10 = static_cast<int>(rng() % 60) - 30;
    const double d = mantissa * std::pow(10.0, exp10);
    values.push_back(dbl(d));
    values.push_back(i64(static_cast<std::int64_t>(rng())));
    values.push_back(i32(static_cast<std::int32_t>(rng() % 2001) - 1000));
    values.push_back(dbl(std::trunc(d)));
    values.push_back(dec(std::to_string(static_cast<std::int64_t>(rng() % 100000) - 50000) + "E" +
                         std::to_string(static_cast<int>(rng() % 40) - 20)));
  }
  values.push_back(inf_value(1));
  values.push_back(inf_value(-1));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Bytes ki = *encode_sort_key(values[i]);
    // Steps of 7 keep the number of comparisons down. Each round adds five values of different
    // kinds, and 7 shares no factor with 5, so every value still meets partners of all five kinds.
    for (std::size_t j = i + 1; j < values.size(); j += 7) {
      const Bytes kj = *encode_sort_key(values[j]);
      const Order by_key = ki < kj ? Order::Less : ki == kj ? Order::Equal : Order::Greater;
      ASSERT_EQ(by_key, compare_values(values[i], values[j]))
          << debug_text(values[i]) << " vs " << debug_text(values[j]);
    }
  }
}

// Integers have their own digit loop; their keys must stay the bytes of the
// decimal path that Decimal128 (and an exactly representable double) takes.
TEST(SortKey, IntegerKeysMatchTheDecimalPath) {
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
  // The 32-bit limits are held as 64-bit values so that kMin32 - 1 and kMax32 + 1 below do not
  // overflow.
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  std::vector<std::int64_t> values = {0,          1,          -1,         9,         10,
                                      11,         99,         100,        101,       -10,
                                      -100,       -101,       120,        -1200,     123456789,
                                      kMin32,     kMax32,     kMin32 - 1, kMax32 + 1, kMin64,
                                      kMin64 + 1, kMax64,     kMax64 - 1, kTwo53,    kTwo53 - 1,
                                      kTwo53 + 1, -kTwo53,    -kTwo53 - 1};
  // Visits the numbers around each power of ten, where the digit count and the trailing zeros
  // change. The bound stops p at 10^17, so the largest value built is 10^18 + 1 and neither p * 10
  // nor the final step overflows.
  for (std::int64_t p = 1; p <= kMax64 / 10; p *= 10) {
    for (std::int64_t v : {p * 10, p * 10 - 1, p * 10 + 1, p * 3, p * 10 - p}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  std::mt19937_64 rng(25);
  for (int i = 0; i < 2000; ++i) {
    const auto v = static_cast<std::int64_t>(rng());
    values.push_back(v >> (rng() % 64));  // every digit count
  }
  for (std::int64_t v : values) {
    SCOPED_TRACE(v);
    const Bytes key = *encode_sort_key(i64(v));
    ASSERT_EQ(key, *encode_sort_key(dec(std::to_string(v))));
    if (v >= kMin32 && v <= kMax32) {
      ASSERT_EQ(key, *encode_sort_key(i32(static_cast<std::int32_t>(v))));
    }
    // Beyond 2^53 a double can no longer hold every integer: 2^53 + 1 would be rounded and rightly
    // get another key, so the comparison with doubles stops there.
    if (v >= -kTwo53 && v <= kTwo53) {
      ASSERT_EQ(key, *encode_sort_key(dbl(static_cast<double>(v))));
    }
  }
}

// Ranks order the same way as the canonical order, except where the key's
// table differs (code takes the string rank).
TEST(SortKey, RankBytesFollowTypeOrder) {
  // One value of each rank from 01 to 0D, in rising order. Comparing neighbours is enough, since
  // byte order is transitive.
  const Value ordered[] = {Value(MinKey{}), Value(Null{}),      i32(1),
                           str("a"),        doc({}),            arr({}),
                           bin(0, ""),      oid(0),             Value(false),
                           Value(DateTime{0}), Value(Timestamp{}), regex("", ""),
                           Value(MaxKey{})};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(*encode_sort_key(ordered[i]), *encode_sort_key(ordered[i + 1])) << i;
  }
}

}  // namespace
}  // namespace orvandel::core

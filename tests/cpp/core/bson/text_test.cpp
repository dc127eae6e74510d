/*
 * Checks the text forms of BSON values and the strict UTF-8 check against tables of expected
 * results. Doubles have two forms: a display form that writes the digits out in full, and a debug
 * form that can switch to an exponent. The debug form of a value nests the forms of its elements,
 * and the double debug form reappears inside it. Each table feeds a parameterized suite, so an
 * entry runs as a test of its own and a failure does not hide the others.
 */
#include "core/bson/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvandel::core {
namespace {

struct DoubleCase {
  double value;
  const char* display;
  const char* debug;
};

class DoubleText : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleText, DisplayAndDebugForms) {
  EXPECT_EQ(display_double(GetParam().value), GetParam().display);
  EXPECT_EQ(debug_double(GetParam().value), GetParam().debug);
}

// The display form has no exponent, so extreme values need their zeros spelled out. The largest
// double, 1.7976931348623157e308, has 309 digits: 17 significant ones and 292 zeros. The smallest,
// 5e-324, has 323 zeros between the point and the 5. The strings are at namespace scope because
// the table keeps bare pointers into them.
const std::string kOneE300 = "1" + std::string(300, '0');
const std::string kMax = "17976931348623157" + std::string(292, '0');
const std::string kMinSub = "0." + std::string(323, '0') + "5";

// The debug form changes to an exponent below 0.0001 and from 1e16 up: 0.0001 stays as it is but
// 0.00001 becomes 1e-5, and 9999999999999998.0 stays while 1e16 does not. Integral values keep a
// ".0" in plain debug form and lose it in display form. Digits are the shortest that identify the
// double, padded with zeros, so 1.2345678901234568e18 displays as 1234567890123456800. Negative
// zero keeps its sign, but a negative NaN does not.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleText,
    ::testing::Values(
        DoubleCase{1.0, "1", "1.0"}, DoubleCase{1.5, "1.5", "1.5"},
        DoubleCase{-1.5, "-1.5", "-1.5"}, DoubleCase{0.0, "0", "0.0"},
        DoubleCase{-0.0, "-0", "-0.0"}, DoubleCase{0.1, "0.1", "0.1"},
        DoubleCase{123.456, "123.456", "123.456"},
        DoubleCase{0.0001, "0.0001", "0.0001"},
        DoubleCase{0.00001, "0.00001", "1e-5"},
        DoubleCase{1e-7, "0.0000001", "1e-7"},
        DoubleCase{1.5e-7, "0.00000015", "1.5e-7"},
        DoubleCase{-2.5e20, "-250000000000000000000", "-2.5e20"},
        DoubleCase{1e15, "1000000000000000", "1000000000000000.0"},
        DoubleCase{9999999999999998.0, "9999999999999998", "9999999999999998.0"},
        DoubleCase{1e16, "10000000000000000", "1e16"},
        DoubleCase{1e21, "1000000000000000000000", "1e21"},
        DoubleCase{1e23, "100000000000000000000000", "1e23"},
        DoubleCase{1.2345678901234568e18, "1234567890123456800", "1.2345678901234568e18"},
        DoubleCase{1e300, kOneE300.c_str(), "1e300"},
        DoubleCase{std::numeric_limits<double>::max(), kMax.c_str(), "1.7976931348623157e308"},
        DoubleCase{5e-324, kMinSub.c_str(), "5e-324"},
        DoubleCase{std::nan(""), "NaN", "NaN"}, DoubleCase{-std::nan(""), "NaN", "NaN"},
        DoubleCase{INFINITY, "inf", "inf"}, DoubleCase{-INFINITY, "-inf", "-inf"}));

// debug_quote and lossy_utf8 are the shared helpers of base/utf8.hpp and are
// tested there; the strict check is this layer's own.
struct Utf8Case {
  // A std::string carries its length, so an entry can hold an embedded NUL.
  std::string input;
  bool valid;
};

class StrictUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(StrictUtf8, RefusesEveryIllFormedSequence) {
  EXPECT_EQ(valid_utf8(GetParam().input), GetParam().valid);
}

// The entries sit on both sides of each limit. U+D7FF and U+E000 pass while the surrogates between
// them fail, and F4 8F BF BF passes while F4 90 80 80 is one past the top. Overlong forms spend
// too many bytes: E0 9F BF would be U+07FF, which fits in two. In the last entry the literal is
// split before "b", because the hex escape would otherwise take the letter as another digit.
INSTANTIATE_TEST_SUITE_P(
    Table, StrictUtf8,
    ::testing::Values(
        Utf8Case{"", true}, Utf8Case{"abc", true}, Utf8Case{std::string("a\0b", 3), true},
        Utf8Case{"\xC3\xA9", true}, Utf8Case{"\xE2\x98\x86", true},
        Utf8Case{"\xF0\x9F\x98\x80", true},
        Utf8Case{"\xED\x9F\xBF", true},          // U+D7FF
        Utf8Case{"\xEE\x80\x80", true},          // U+E000
        Utf8Case{"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        Utf8Case{"\x80", false}, Utf8Case{"\xBF", false}, Utf8Case{"\xC3", false},
        Utf8Case{"a\xC3", false}, Utf8Case{"\xC3\x28", false},
        Utf8Case{"\xC0\x80", false}, Utf8Case{"\xC1\xBF", false},  // overlong
        Utf8Case{"\xE0\x9F\xBF", false},                         // overlong
        Utf8Case{"\xF0\x8F\xBF\xBF", false},                     // overlong
        Utf8Case{"\xED\xA0\x80", false}, Utf8Case{"\xED\xBF\xBF", false},  // surrogates
        Utf8Case{"\xF4\x90\x80\x80", false},                     // above U+10FFFF
        Utf8Case{"\xF5\x80\x80\x80", false}, Utf8Case{"\xFF", false},
        Utf8Case{"a\xF0\x9F\x98" "b", false}));                  // truncated

struct DebugCase {
  Value value;
  std::string text;
};

class DebugText : public ::testing::TestWithParam<DebugCase> {};

TEST_P(DebugText, MatchesTheLibraryForm) { EXPECT_EQ(debug_text(GetParam().value), GetParam().text); }

// Twelve different bytes make a swapped or dropped byte visible in the hex text.
ObjectId counting_id() {
  ObjectId id;
  for (std::uint8_t i = 0; i < 12; ++i) id.bytes[i] = i;
  return id;
}

// Binary payloads print as base64, so an empty one leaves two spaces before the brace. Dates count
// milliseconds from 1970 and round down, so -1 falls on the last millisecond of 1969. The fraction
// drops trailing zeros but keeps one digit, and the hour has no leading zero. A date too far out
// for the calendar prints its raw number. The "~" delimiter is needed where the expected text
// itself contains a parenthesis followed by a quote, which would end a plain raw string early.
INSTANTIATE_TEST_SUITE_P(
    Table, DebugText,
    ::testing::Values(
        DebugCase{1.5, "Double(1.5)"}, DebugCase{1.0, "Double(1.0)"},
        DebugCase{1e20, "Double(1e20)"}, DebugCase{"x", R"(String("x"))"},
        DebugCase{"q\"\n", R"(String("q\"\n"))"}, DebugCase{true, "Boolean(true)"},
        DebugCase{false, "Boolean(false)"}, DebugCase{std::int32_t{7}, "Int32(7)"},
        DebugCase{std::int64_t{-7}, "Int64(-7)"}, DebugCase{Null{}, "Null"},
        DebugCase{Undefined{}, "Undefined"}, DebugCase{MinKey{}, "MinKey"},
        DebugCase{MaxKey{}, "MaxKey"},
        DebugCase{Timestamp{1, 2}, "Timestamp { time: 1, increment: 2 }"},
        DebugCase{Regex{"a.b", "i"}, R"(Regex { pattern: "a.b", options: "i" })"},
        DebugCase{counting_id(), R"(ObjectId("000102030405060708090a0b"))"},
        DebugCase{Binary{0, "\x01\x02\x03"}, "Binary { subtype: Generic, bytes: AQID }"},
        DebugCase{Binary{4, "\xff\xfe"}, "Binary { subtype: Uuid, bytes: //4= }"},
        DebugCase{Binary{2, "a"}, "Binary { subtype: BinaryOld, bytes: YQ== }"},
        DebugCase{Binary{0x10, ""}, "Binary { subtype: Reserved(16), bytes:  }"},
        DebugCase{Binary{0x80, ""}, "Binary { subtype: UserDefined(128), bytes:  }"},
        DebugCase{DateTime{0}, "DateTime(1970-01-01 0:00:00.0 +00:00:00)"},
        DebugCase{DateTime{1500}, "DateTime(1970-01-01 0:00:01.5 +00:00:00)"},
        DebugCase{DateTime{-1}, "DateTime(1969-12-31 23:59:59.999 +00:00:00)"},
        DebugCase{DateTime{1700000000120}, "DateTime(2023-11-14 22:13:20.12 +00:00:00)"},
        DebugCase{DateTime{-62167219200000}, "DateTime(0000-01-01 0:00:00.0 +00:00:00)"},
        DebugCase{DateTime{-62198755200000}, "DateTime(-0001-01-01 0:00:00.0 +00:00:00)"},
        DebugCase{DateTime{INT64_MAX}, "DateTime(9223372036854775807)"},
        DebugCase{*Decimal128::from_string("1.50"), "Decimal128(1.50)"},
        DebugCase{JavaScriptCode{"f()"}, R"~(JavaScriptCode("f()"))~"},
        DebugCase{Symbol{"s"}, R"(Symbol("s"))"},
        DebugCase{JavaScriptCodeWithScope{"c", Document{{"x", std::int32_t{1}}}},
                  R"(JavaScriptCodeWithScope { code: "c", scope: Document({"x": Int32(1)}) })"},
        DebugCase{DbPointer{"db.c", counting_id()},
                  R"(DbPointer { namespace: "db.c", id: ObjectId("000102030405060708090a0b") })"},
        DebugCase{Array{}, "Array([])"},
        DebugCase{Array{std::int32_t{1}, 1.5}, "Array([Int32(1), Double(1.5)])"},
        DebugCase{Document{}, "Document({})"},
        DebugCase{Document{{"a", std::int32_t{1}}, {"b", "x"}},
                  R"(Document({"a": Int32(1), "b": String("x")}))"},
        DebugCase{Document{{"k\"", Array{Document{{"n", Null{}}}}}},
                  R"(Document({"k\"": Array([Document({"n": Null})])}))"}));

}  // namespace
}  // namespace orvandel::core

/*
 * Two table-driven tests over one Case type pin lossy_utf8, which puts U+FFFD in place of invalid
 * bytes, and debug_quote, which renders text as a quoted literal. Each pair of input and expected
 * output becomes a test of its own. Inputs with a zero byte inside carry an explicit length.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvandel {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

// Lets gtest show a failing case's input escaped; it is found by argument-dependent lookup, so it
// must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

class LossyUtf8 : public ::testing::TestWithParam<Case> {};

TEST_P(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(lossy_utf8(GetParam().input), GetParam().expected);
}

// In the long mixed case, F1 80 80, E1 80 and C2 are each a valid start cut short and give one
// replacement apiece; the later 80 and 80 BF have no lead byte and give one per byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, LossyUtf8,
    ::testing::Values(Case{"", ""}, Case{"abc", "abc"}, Case{std::string("a\0b", 3), std::string("a\0b", 3)},
                      Case{"\xFF", R},
                      Case{"\xC0\x80", R + R},                  // overlong lead is invalid alone
                      Case{"\xE0\x80\x80", R + R + R},          // overlong three-byte form
                      Case{"\xED\xA0\x80", R + R + R},          // surrogate
                      Case{"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
                      Case{"\xE2\x82", R},                      // truncated: one replacement
                      Case{"\xF0\x9F\x98", R},
                      Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      Case{"a\xE2\x82" "b", "a" + R + "b"},
                      Case{"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                           "a" + R + R + R + "b" + R + "c" + R + R + "d"},
                      Case{"\xE2\x82\xAC\x80", "\xE2\x82\xAC" + R}));

class DebugQuote : public ::testing::TestWithParam<Case> {};

TEST_P(DebugQuote, EscapesLikeAStringLiteral) {
  EXPECT_EQ(debug_quote(GetParam().input), GetParam().expected);
}

// The nul literal is split after \x07 because the d and e that follow are hex digits and would
// join the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugQuote,
    ::testing::Values(
        Case{"", R"("")"}, Case{"plain", R"("plain")"},
        Case{"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
        Case{"quote\"back\\slash'", R"("quote\"back\\slash'")"},
        Case{std::string("nul\0bell\x07" "del\x7f", 13), R"("nul\0bell\u{7}del\u{7f}")"},
        // no-break space, soft hyphen, zero-width space, line separator,
        // combining acute, private use, noncharacter, last code point
        Case{"\u00a0\u00ad\u200b\u2028\u0301\ue000\xEF\xBF\xBE\U0010ffff",
             R"("\u{a0}\u{ad}\u{200b}\u{2028}\u{301}\u{e000}\u{fffe}\u{10ffff}")"},
        Case{"\u00e9\u65e5\u672c\U0001f389", "\"\u00e9\u65e5\u672c\U0001f389\""},
        Case{"\x1b[0m", R"("\u{1b}[0m")"}, Case{"\xC2\x85\xC2\x9F", R"("\u{85}\u{9f}")"},
        // invalid bytes are shown as the replacement character, which prints as itself
        Case{"a\xFF", "\"a" + R + "\""}));

}  // namespace
}  // namespace orvandel

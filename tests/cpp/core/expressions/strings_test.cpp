// $concat, $substr, $substrBytes, $substrCP, $strLenBytes, $strLenCP,
// $toLower, $toUpper, $trim, $ltrim, $rtrim, $split, $indexOfBytes,
// $indexOfCP, $strcasecmp, $replaceOne and $replaceAll.
#include <gtest/gtest.h>

#include "core/expressions/eval.hpp"
#include "core/expressions/operand.hpp"
#include "expr_cases.hpp"

namespace orvandel::core::testing {
namespace {

// "é" is two bytes, "😀" four.
const ExprCase kStringCases[] = {
    {"concat", "{$concat: [\"ab\", \"$s\"]}", "\"abx\""},
    {"concat with Null", "{$concat: [\"a\", null]}", "null"},
    {"concat of Null and a number", "{$concat: [null, 1]}", "null"},
    {"concat of a number and Null", "{$concat: [1, null]}", nullptr},
    {"concat of the empty array", "{$concat: []}", "\"\""},
    {"concat of a single field path", "{$concat: \"$s\"}", "\"x\""},
    {"substrBytes", "{$substrBytes: [\"hello\", 1, 3]}", "\"ell\""},
    {"substrBytes inside a character", "{$substrBytes: [\"\xc3\xa9\", 1, 1]}", nullptr},
    {"substrBytes ending inside a character", "{$substrBytes: [\"a\xc3\xa9\", 0, 2]}", nullptr},
    {"substrBytes whole characters", "{$substrBytes: [\"a\xc3\xa9z\", 1, 2]}", "\"\xc3\xa9\""},
    {"substrBytes with length -1", "{$substrBytes: [\"hello\", 2, -1]}", "\"llo\""},
    {"substrBytes beyond the end", "{$substrBytes: [\"hello\", 9, 2]}", "\"\""},
    {"substrBytes start 1.9", "{$substrBytes: [\"hello\", 1.9, 2]}", "\"el\""},
    {"substrBytes start true", "{$substrBytes: [\"hello\", true, 2]}", nullptr},
    {"substrBytes negative start", "{$substrBytes: [\"hello\", -1, 2]}", nullptr},
    {"substrBytes infinite length", "{$substrBytes: [\"hello\", 0, Inf]}", nullptr},
    {"substrBytes huge length", "{$substrBytes: [\"hello\", 1, 9223372036854775807L]}",
     "\"ello\""},
    {"substr of Null with invalid bounds", "{$substr: [null, \"a\", true]}", "\"\""},
    {"substr of a number", "{$substr: [5, 0, 1]}", nullptr},
    {"substr with two elements", "{$substr: [\"a\", 0]}", nullptr},
    {"substrCP cuts whole characters",
     "{$substrCP: [\"a\xc3\xa9\xf0\x9f\x98\x80z\", 1, 2]}", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
    {"substrCP start 1.5", "{$substrCP: [\"abc\", 1.5, 1]}", nullptr},
    {"substrCP start 1.0", "{$substrCP: [\"abc\", 1.0, 1]}", "\"b\""},
    {"substrCP negative count", "{$substrCP: [\"abc\", 0, -1]}", nullptr},
    {"substrCP beyond the end", "{$substrCP: [\"abc\", 5, 1]}", "\"\""},
    {"substrCP of Null", "{$substrCP: [\"$nope\", 0, 1]}", "\"\""},
    {"substrCP with a string count", "{$substrCP: [\"abc\", 0, \"1\"]}", nullptr},
    {"strLenBytes of Null", "{$strLenBytes: null}", nullptr},
    {"strLenBytes of a four-byte character", "{$strLenBytes: \"\xf0\x9f\x98\x80\"}", "4"},
    {"strLenCP of a four-byte character", "{$strLenCP: \"\xf0\x9f\x98\x80\"}", "1"},
    {"strLenCP of a number", "{$strLenCP: 5}", nullptr},
    {"toUpper", "{$toUpper: \"aBc1\"}", "\"ABC1\""},
    {"toLower", "{$toLower: \"aBc1\"}", "\"abc1\""},
    {"toUpper of an accented letter", "{$toUpper: \"\xc3\xa9\"}", nullptr},
    {"toUpper of a number", "{$toUpper: 5}", "5"},
    {"toLower of Null", "{$toLower: null}", "null"},
    {"trim without chars", "{$trim: {input: \" a \"}}", nullptr},
    {"trim of Null without chars", "{$trim: {input: null}}", "null"},
    {"trim without input", "{$trim: {chars: \" \"}}", "null"},
    {"trim of a number", "{$trim: {input: 5, chars: \" \"}}", nullptr},
    {"trim a mix of two characters", "{$trim: {input: \"x x abx x\", chars: \" x\"}}",
     "\"ab\""},
    {"ltrim", "{$ltrim: {input: \"  ab  \", chars: \" \"}}", "\"ab  \""},
    {"rtrim", "{$rtrim: {input: \"  ab  \", chars: \" \"}}", "\"  ab\""},
    {"trim with empty chars", "{$trim: {input: \" a \", chars: \"\"}}", "\" a \""},
    {"trim everything", "{$trim: {input: \"aaa\", chars: \"a\"}}", "\"\""},
    {"trim whole characters", "{$trim: {input: \"\xc3\xa9\x61\xc3\xa9\", chars: \"\xc3\xa9\"}}",
     "\"a\""},
    {"trim with Null chars", "{$trim: {input: \"a\", chars: null}}", "null"},
    {"trim with numeric chars", "{$trim: {input: \"a\", chars: 1}}", nullptr},
    {"trim of a scalar operand", "{$trim: \"a\"}", nullptr},
    {"split", "{$split: [\"a,b,,c\", \",\"]}", "[\"a\", \"b\", \"\", \"c\"]"},
    {"split keeps empty ends", "{$split: [\",a,\", \",\"]}", "[\"\", \"a\", \"\"]"},
    {"split without the delimiter", "{$split: [\"abc\", \",\"]}", "[\"abc\"]"},
    {"split of the empty string", "{$split: [\"\", \",\"]}", "[\"\"]"},
    {"split by a longer delimiter", "{$split: [\"aXYbXYXc\", \"XY\"]}", "[\"a\", \"b\", \"Xc\"]"},
    {"split by an empty delimiter", "{$split: [\"abc\", \"\"]}", nullptr},
    {"split of Null by a number", "{$split: [null, 1]}", "null"},
    {"split of a number", "{$split: [1, \",\"]}", nullptr},
    {"split with three elements", "{$split: [\"a\", \",\", 1]}", nullptr},
    {"indexOfBytes", "{$indexOfBytes: [\"hello\", \"l\"]}", "2"},
    {"indexOfBytes counts from the beginning", "{$indexOfBytes: [\"hello\", \"l\", 3]}", "3"},
    {"indexOfBytes negative start", "{$indexOfBytes: [\"hello\", \"l\", -1]}", nullptr},
    {"indexOfBytes start beyond the length", "{$indexOfBytes: [\"hello\", \"l\", 9]}", "-1"},
    {"indexOfBytes empty substring at 2", "{$indexOfBytes: [\"hello\", \"\", 2]}", "2"},
    {"indexOfBytes within an end", "{$indexOfBytes: [\"hello\", \"lo\", 0, 4]}", "-1"},
    {"indexOfBytes not found", "{$indexOfBytes: [\"hello\", \"z\"]}", "-1"},
    {"indexOfBytes of Null", "{$indexOfBytes: [null, \"z\"]}", "null"},
    {"indexOfBytes of a number substring", "{$indexOfBytes: [\"a\", 1]}", nullptr},
    {"indexOfBytes with five elements", "{$indexOfBytes: [\"a\", \"a\", 0, 1, 1]}", nullptr},
    {"indexOfCP counts characters", "{$indexOfCP: [\"\xc3\xa9\xc3\xa9z\", \"z\"]}", "2"},
    {"indexOfBytes counts bytes", "{$indexOfBytes: [\"\xc3\xa9\xc3\xa9z\", \"z\"]}", "4"},
    {"indexOfCP end 2.0", "{$indexOfCP: [\"abc\", \"b\", 0, 2.0]}", "1"},
    {"indexOfCP end 2.5", "{$indexOfCP: [\"abc\", \"b\", 0, 2.5]}", nullptr},
    {"indexOfCP Null end", "{$indexOfCP: [\"abc\", \"b\", 0, null]}", nullptr},
    {"indexOfCP rejected start stops first", "{$indexOfCP: [\"abc\", \"b\", true, \"$$nope\"]}",
     nullptr},
    {"strcasecmp ignores case", "{$strcasecmp: [\"abc\", \"ABC\"]}", "0"},
    {"strcasecmp orders", "{$strcasecmp: [\"a\", \"B\"]}", "-1"},
    {"strcasecmp prefix is smaller", "{$strcasecmp: [\"ab\", \"a\"]}", "1"},
    {"strcasecmp of a number as text", "{$strcasecmp: [12, \"12\"]}", "0"},
    {"strcasecmp of Null as empty", "{$strcasecmp: [null, \"\"]}", "0"},
    {"strcasecmp of a double", "{$strcasecmp: [1.5, \"1.5\"]}", nullptr},
    {"strcasecmp of a non-ASCII string", "{$strcasecmp: [\"\xc3\xa9\", \"a\"]}", nullptr},
    {"strcasecmp with one operand", "{$strcasecmp: [\"a\"]}", nullptr},
    {"replaceOne", "{$replaceOne: {input: \"aXbXc\", find: \"X\", replacement: \"-\"}}",
     "\"a-bXc\""},
    {"replaceAll", "{$replaceAll: {input: \"aXbXc\", find: \"X\", replacement: \"-\"}}",
     "\"a-b-c\""},
    {"replaceAll without overlap", "{$replaceAll: {input: \"aaa\", find: \"aa\", replacement: \"b\"}}",
     "\"ba\""},
    {"replaceAll not found", "{$replaceAll: {input: \"abc\", find: \"z\", replacement: \"-\"}}",
     "\"abc\""},
    {"replaceOne with an empty find", "{$replaceOne: {input: \"ab\", find: \"\", replacement: \"-\"}}",
     "\"-ab\""},
    {"replaceAll with an empty find", "{$replaceAll: {input: \"a\xc3\xa9\", find: \"\", "
     "replacement: \"-\"}}", "\"-a-\xc3\xa9-\""},
    {"replaceAll of an empty input with an empty find",
     "{$replaceAll: {input: \"\", find: \"\", replacement: \"-\"}}", "\"-\""},
    {"replaceAll with a Null replacement",
     "{$replaceAll: {input: \"a\", find: \"a\", replacement: null}}", "null"},
    {"replaceAll without replacement", "{$replaceAll: {input: \"a\", find: \"a\"}}", nullptr},
    {"replaceAll with a number find", "{$replaceAll: {input: \"a\", find: 1, replacement: \"\"}}",
     nullptr},
};

// Expected strings carry their own quotes, as in "\"abx\"", because a bare abx would be parsed as
// a constructor name and throw. Several rows pin down the order of operand checks: $concat of
// [null, 1] is null, but of [1, null] gives no value. Others separate the byte and code point
// forms: z in "ééz" is at 4 for $indexOfBytes and at 2 for $indexOfCP, and a start of 1.9 is cut
// to 1 by $substrBytes while $substrCP rejects 1.5. One a is written \x61 because a plain a would
// extend the hex escape before it.
INSTANTIATE_TEST_SUITE_P(Strings, ExprTable, ::testing::ValuesIn(kStringCases), case_name);

// A String built past expr::kMaxBuiltBytes gives no value (a $reduce that doubles
// its accumulator would otherwise exhaust memory).
TEST(Strings, BuildingPastTheSizeBoundGivesNoValue) {
  // The large strings are fields of the document, not literals in the expressions, so the parser
  // handles only short texts and the operators do the building.
  Document root;
  // Two halves add up to the bound at most. With a bound of 10, for illustration, this is 5
  // characters and twice that is exactly 10, the largest result still allowed.
  root.append("half", Value(std::string(expr::kMaxBuiltBytes / 2, 'x')));
  // One character longer than half, so that the two together go just past an even bound: 5 + 6 =
  // 11 against 10. With an odd bound such as 11 the division rounds down, 5 + 6 only reaches the
  // bound, and the checks below that expect no value would need other sizes. Either string alone
  // stays within the bound, so reading a field is not what fails.
  root.append("more", Value(std::string(expr::kMaxBuiltBytes / 2 + 1, 'x')));
  Document vars;
  // One context serves all four evaluations, and it is built only after both fields have been
  // appended. No variables are needed, since the expressions read nothing but fields.
  EvalContext ctx{root, vars};
  // Checks the inclusive side of the limit: a result of exactly the bound is still a value. Only
  // its presence is tested, which keeps a huge string out of the failure output.
  EXPECT_TRUE(eval_expr(parse_value("{$concat: [\"$half\", \"$half\"]}"), ctx));
  // Differs from the line before by a single character, so the pair fixes the limit exactly; a
  // limit that was off by one in either direction would fail one of the two.
  EXPECT_FALSE(eval_expr(parse_value("{$concat: [\"$half\", \"$more\"]}"), ctx));
  // The replacement goes past the bound by itself, 6 + 5 = 11 in the small example, so the inner
  // $concat already gives no value. The row shows that $replaceAll passes this on instead of
  // treating the absent replacement as Null, which would give null, or as an empty string, which
  // would give "a".
  EXPECT_FALSE(eval_expr(
      parse_value("{$replaceAll: {input: \"ab\", find: \"b\", replacement: "
                  "{$concat: [\"$more\", \"$half\"]}}}"),
      ctx));
  // Here each operand fits and only the operator's own result is too long. An empty find makes
  // $replaceOne insert the replacement in front of the input, as "-ab" in the table shows, so the
  // result would have 5 + 6 = 11 characters. This exercises the limit within $replaceOne itself,
  // which the nested case before it does not do.
  EXPECT_FALSE(eval_expr(
      parse_value("{$replaceOne: {input: \"$more\", find: \"\", replacement: \"$half\"}}"),
      ctx));
}

}  // namespace
}  // namespace orvandel::core::testing

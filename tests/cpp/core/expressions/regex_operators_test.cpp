// $regexFind, $regexFindAll and $regexMatch.
#include <gtest/gtest.h>

#include <string>

#include "core/expressions/eval.hpp"
#include "expr_cases.hpp"

namespace orvandel::core::testing {
namespace {

// A backslash passes through two readers before the regex engine sees it: \\\\d in the source is
// \\d in the case text and \d in the pattern. The literal is split after \xA9 where a hex digit
// follows, because a hex escape would otherwise swallow it. An expected "null" is a Null value,
// while nullptr means that the operator gives no value at all. idx counts code points: in "éab"
// the letter a is at byte 2 but at idx 1. With a Null or absent input each operator has its own
// empty answer: null, [] or false.
const ExprCase kRegexCases[] = {
    // Match documents.
    {"find the first match", "{$regexFind: {input: \"abcb\", regex: \"b\"}}",
     "{match: \"b\", idx: 1, captures: []}"},
    {"find with groups", "{$regexFind: {input: \"x12-34\", regex: \"(\\\\d)(\\\\d)\"}}",
     "{match: \"12\", idx: 1, captures: [\"1\", \"2\"]}"},
    {"idx counts code points", "{$regexFind: {input: \"\xC3\xA9" "ab\", regex: \"a\"}}",
     "{match: \"a\", idx: 1, captures: []}"},
    {"a group that takes no part is Null", "{$regexFind: {input: \"ac\", regex: \"a(b)?c\"}}",
     "{match: \"ac\", idx: 0, captures: [null]}"},
    {"an empty capture is the empty string", "{$regexFind: {input: \"ac\", regex: \"a()c\"}}",
     "{match: \"ac\", idx: 0, captures: [\"\"]}"},
    {"find without a match", "{$regexFind: {input: \"abc\", regex: \"z\"}}", "null"},
    {"findAll without a match", "{$regexFindAll: {input: \"abc\", regex: \"z\"}}", "[]"},
    {"findAll lists matches in order", "{$regexFindAll: {input: \"a1b22\", regex: \"[0-9]+\"}}",
     "[{match: \"1\", idx: 1, captures: []}, {match: \"22\", idx: 3, captures: []}]"},
    {"findAll with groups", "{$regexFindAll: {input: \"k=v;x=\", regex: \"(\\\\w)=(\\\\w)?\"}}",
     "[{match: \"k=v\", idx: 0, captures: [\"k\", \"v\"]}, "
     "{match: \"x=\", idx: 4, captures: [\"x\", null]}]"},
    {"findAll of an empty pattern", "{$regexFindAll: {input: \"\xC3\xA9" "b\", regex: \"\"}}",
     "[{match: \"\", idx: 0, captures: []}, {match: \"\", idx: 1, captures: []}, "
     "{match: \"\", idx: 2, captures: []}]"},
    {"match", "{$regexMatch: {input: \"abc\", regex: \"^a.c$\"}}", "true"},
    {"no match", "{$regexMatch: {input: \"abc\", regex: \"^b\"}}", "false"},
    {"input, pattern and options from expressions",
     "{$regexMatch: {input: \"$s\", regex: {$concat: [\"^\", \"X\"]}, "
     "options: {$concat: [\"i\"]}}}",
     "true"},
    {"input and pattern from fields", "{$regexMatch: {input: \"$s\", regex: \"$s\"}}", "true"},
    // Null and absent input end the operator before the pattern is read.
    {"find without input", "{$regexFind: {}}", "null"},
    {"find without input ignores a bad pattern", "{$regexFind: {regex: 5}}", "null"},
    {"findAll of Null", "{$regexFindAll: {input: null, regex: \"a\"}}", "[]"},
    {"match of Null", "{$regexMatch: {input: null, regex: \"a\"}}", "false"},
    {"match of a missing field", "{$regexMatch: {input: \"$nope\", regex: \"$$nope\"}}", "false"},
    {"find of a number", "{$regexFind: {input: 5, regex: \"5\"}}", nullptr},
    {"match of a Symbol", "{$regexMatch: {input: symbol(\"a\"), regex: \"a\"}}", nullptr},
    {"input without value", "{$regexMatch: {input: \"$$nope\", regex: \"a\"}}", nullptr},
    {"operand that is not a document", "{$regexMatch: \"abc\"}", nullptr},
    {"operand that is an array", "{$regexFind: [\"abc\", \"a\"]}", nullptr},
    // The pattern and its options.
    {"find with a Null pattern", "{$regexFind: {input: \"a\", regex: null}}", nullptr},
    {"findAll with a Null pattern", "{$regexFindAll: {input: \"a\", regex: null}}", nullptr},
    {"match with a Null pattern", "{$regexMatch: {input: \"a\", regex: null}}", nullptr},
    {"match without a pattern", "{$regexMatch: {input: \"a\"}}", nullptr},
    {"match with a numeric pattern", "{$regexMatch: {input: \"1\", regex: 1}}", nullptr},
    {"pattern without value", "{$regexMatch: {input: \"a\", regex: \"$$nope\"}}", nullptr},
    {"pattern neither engine accepts", "{$regexMatch: {input: \"a\", regex: \"(\"}}", nullptr},
    {"options absent: case matters", "{$regexMatch: {input: \"ABC\", regex: \"b\"}}", "false"},
    {"options i", "{$regexMatch: {input: \"ABC\", regex: \"b\", options: \"i\"}}", "true"},
    {"options Null", "{$regexMatch: {input: \"a\", regex: \"a\", options: null}}", nullptr},
    {"options a number", "{$regexMatch: {input: \"a\", regex: \"a\", options: 1}}", nullptr},
    {"options without value", "{$regexMatch: {input: \"a\", regex: \"a\", options: \"$$nope\"}}",
     nullptr},
    {"options x", "{$regexMatch: {input: \"ab\", regex: \"a b # comment\", options: \"x\"}}",
     "true"},
    {"options s", "{$regexMatch: {input: \"a\\nb\", regex: \"a.b\", options: \"s\"}}", "true"},
    {"without s a dot stops at a newline", "{$regexMatch: {input: \"a\\nb\", regex: \"a.b\"}}",
     "false"},
    {"regular expression value with its flags",
     "{$regexFind: {input: \"aBc\", regex: regex(\"b\", \"i\")}}",
     "{match: \"B\", idx: 1, captures: []}"},
    {"regular expression value and options together",
     "{$regexMatch: {input: \"X\\nb\", regex: regex(\"^B\", \"i\"), options: \"m\"}}", "true"},
    {"regular expression value without the m option",
     "{$regexMatch: {input: \"X\\nb\", regex: regex(\"^B\", \"i\")}}", "false"},
    // Patterns for the backtracking engine.
    {"look-ahead", "{$regexFind: {input: \"foofoobar\", regex: \"foo(?=bar)\"}}",
     "{match: \"foo\", idx: 3, captures: []}"},
    {"back-reference", "{$regexFind: {input: \"xaab\", regex: \"(a)\\\\1\"}}",
     "{match: \"aa\", idx: 1, captures: [\"a\"]}"},
    {"findAll with a look-behind",
     "{$regexFindAll: {input: \"\xC3\xA9" "1a2\", regex: \"(?<=[a\xC3\xA9])\\\\d\"}}",
     "[{match: \"1\", idx: 1, captures: []}, {match: \"2\", idx: 3, captures: []}]"},
};

// Runs the shared Evaluates body from expr_cases.cpp once for each row, under names such as
// Regex/ExprTable.Evaluates/no_match_11. Inserting a row shifts the index in the names of all rows
// after it, which matters to test filters that spell them out.
INSTANTIATE_TEST_SUITE_P(Regex, ExprTable, ::testing::ValuesIn(kRegexCases), case_name);

// Counterpart of eval_case for documents built in code: only the expression is parsed, so long
// field values need no case text. The variables are empty, and a malformed expression still
// throws.
std::optional<Value> eval_with(const char* expr, Document root) {
  Document vars;
  return eval_expr(parse_value(expr), EvalContext{root, vars});
}

// The names must stay in step with the "$in" and "$re" paths in the expressions below. The strings
// go in as they are, without the parser's escape handling.
Document with_fields(std::string input, std::string pattern) {
  Document root;
  root.append("in", Value(std::move(input)));
  root.append("re", Value(std::move(pattern)));
  return root;
}

TEST(RegexOperators, PatternLengthLimit) {
  // One character longer than the longest accepted pattern, so that the 1000 and the 1001 letter
  // pattern both occur in it. Only the pattern's length can then explain a refusal.
  const std::string text(1001, 'a');
  EXPECT_EQ(eval_with("{$regexMatch: {input: \"$in\", regex: \"$re\"}}",
                      with_fields(text, std::string(1000, 'a'))),
            Value(true));
  for (const char* op : {"$regexFind", "$regexFindAll", "$regexMatch"}) {
    const std::string expr = std::string("{") + op + ": {input: \"$in\", regex: \"$re\"}}";
    // EXPECT_FALSE looks at the optional, not at the value inside: a $regexMatch that answered
    // false would hold a value and fail this test.
    EXPECT_FALSE(eval_with(expr.c_str(), with_fields(text, std::string(1001, 'a')))) << op;
  }
}

// A pattern whose matching hits the backtracking engine's limits gives no
// value, not "no match": the answer is unknown, so the host must give it.
TEST(RegexOperators, MatchingLimitGivesNoValue) {
  // The b at the end keeps $ from matching after the run of a's, and (a+)+ can split a run in
  // exponentially many ways: 3 letters in 4 ways, 5000 in 2^4999. A backtracking search would have
  // to try them all before it could say "no match". The x option leaves the meaning of this
  // pattern alone, since it has no white space or comment.
  const std::string subject = std::string(5000, 'a') + "b";
  for (const char* op : {"$regexFind", "$regexFindAll", "$regexMatch"}) {
    const std::string expr =
        std::string("{") + op + ": {input: \"$in\", regex: \"$re\", options: \"x\"}}";
    EXPECT_FALSE(eval_with(expr.c_str(), with_fields(subject, "(a+)+$"))) << op;
  }
}

// Matches at every code point of a long input would build a list far beyond
// the size of a document: no value instead of exhausting memory.
TEST(RegexOperators, FindAllStopsAtTheBuildLimit) {
  // An empty pattern matches before each character and once at the end, as the two-character row
  // in the table shows with its three matches, so this input would give 500,001 match documents.
  const std::string many(500'000, 'a');
  EXPECT_FALSE(eval_with("{$regexFindAll: {input: \"$in\", regex: \"$re\"}}",
                         with_fields(many, "")));
  // Well below the limit every match is listed.
  std::optional<Value> some = eval_with("{$regexFindAll: {input: \"$in\", regex: \"$re\"}}",
                                        with_fields(std::string(10'000, 'a'), "a"));
  // ASSERT rather than EXPECT, because the next line dereferences the optional and must not run
  // without an array.
  ASSERT_TRUE(some && some->is_array());
  EXPECT_EQ(some->get<Array>().size(), 10'000u);
}

}  // namespace
}  // namespace orvandel::core::testing

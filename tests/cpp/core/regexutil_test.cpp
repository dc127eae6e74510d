/*
 * Checks which engine compile_regex picks for a pattern, the exact text it hands to that engine,
 * and what the operations on the compiled result report. Compilation gives an empty optional for
 * unsupported input; otherwise the result goes to regex_test, regex_captures or regex_find_all,
 * which return either an answer or a RegexError. regex_is_match runs the same search but turns an
 * error into false, so the limit and error tests check it beside regex_test. Several tests run one
 * expectation through both engines, adding a lookahead that leaves the matches alone but needs the
 * backtracking one.
 */
#include "core/regexutil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/cpp/core/value_builders.hpp"

namespace orvandel::core {
namespace {

using namespace testing_values;
using Engine = CompiledRegex::Engine;

// An absent options field means a null pointer is passed to compile_regex. That is different from
// options holding a Null value, which is passed on and makes the compilation fail. When engine is
// empty, compiled is not looked at.
struct CompileCase {
  std::string name;
  Value pattern;
  std::optional<Value> options;
  std::optional<Engine> engine;  // none: unsupported
  std::string compiled;          // the text the engine compiled
};

class CompileRegex : public testing::TestWithParam<CompileCase> {};

TEST_P(CompileRegex, ChoosesEngine) {
  const auto& c = GetParam();
  const auto re = compile_regex(c.pattern, c.options ? &*c.options : nullptr);
  if (!c.engine) {
    EXPECT_FALSE(re.has_value());
    return;
  }
  // A null engine has already returned above, so from here the compilation has to have succeeded
  // before the result is dereferenced.
  ASSERT_TRUE(re.has_value());
  EXPECT_EQ(re->engine(), *c.engine);
  EXPECT_EQ(re->compiled_pattern(), c.compiled);
}

// Options become an inline prefix in a fixed letter order, so "xi" gives (?ix). A regex value's
// own options are merged with the separate string: "i" and "m" give (?im). The letters q, u and l
// are dropped without failing. The x option sends even a plain pattern such as "a b" to the
// backtracking engine, and 1000 letters are accepted where 1001 are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompileRegex,
    testing::Values(
        CompileCase{"Plain", str("a+b"), std::nullopt, Engine::Linear, "a+b"},
        CompileCase{"LookAhead", str("a(?=b)"), std::nullopt, Engine::Backtracking, "a(?=b)"},
        CompileCase{"LookAheadWithOptions", str("a(?=b)"), str("xi"), Engine::Backtracking,
                    "(?ix)a(?=b)"},
        CompileCase{"ExtendedGoesToBacktracking", str("a b"), str("x"), Engine::Backtracking,
                    "(?x)a b"},
        CompileCase{"IgnoredLetters", str("a(?=b)"), str("qul"), Engine::Backtracking, "a(?=b)"},
        CompileCase{"RegexOwnOptionsAndString", regex("a(?<=a)", "i"), str("m"),
                    Engine::Backtracking, "(?im)a(?<=a)"},
        CompileCase{"BackReference", str("(a)\\1"), std::nullopt, Engine::Backtracking,
                    "(a)\\1"},
        CompileCase{"AngleNamedGroup", str("(?<n>a)"), std::nullopt, Engine::Backtracking,
                    "(?<n>a)"},
        CompileCase{"PythonNamedGroupStaysLinear", str("(?P<n>a)"), std::nullopt,
                    Engine::Linear, "(?P<n>a)"},
        CompileCase{"MultiLineLinear", str("^a$"), str("m"), Engine::Linear, "(?m)^a$"},
        CompileCase{"BooleanPattern", Value(true), std::nullopt, std::nullopt, ""},
        CompileCase{"Int32Pattern", i32(1), std::nullopt, std::nullopt, ""},
        CompileCase{"NonStringOptions", str("a"), i32(1), std::nullopt, ""},
        CompileCase{"NullOptions", str("a"), Value(Null{}), std::nullopt, ""},
        CompileCase{"NeitherEngine", str("(a"), std::nullopt, std::nullopt, ""},
        CompileCase{"InvalidUtf8", str("\xFF"), std::nullopt, std::nullopt, ""},
        CompileCase{"Limit", str(std::string(1000, 'a')), std::nullopt, Engine::Linear,
                    std::string(1000, 'a')},
        CompileCase{"OverLimit", str(std::string(1001, 'a')), std::nullopt, std::nullopt, ""}),
    [](const auto& info) { return info.param.name; });

struct MatchCase {
  std::string name;
  std::string pattern;
  std::string options;
  std::string subject;
  bool matches;
};

class RegexIsMatch : public testing::TestWithParam<MatchCase> {};

// The options are passed even when empty, so an empty string has to act like no options. Comparing
// regex_test with a plain bool also demands that it succeeded: an error would not equal false.
TEST_P(RegexIsMatch, SearchesAnywhere) {
  const auto& c = GetParam();
  const Value options = str(c.options);
  const auto re = compile_regex(str(c.pattern), &options);
  ASSERT_TRUE(re.has_value());
  EXPECT_EQ(regex_is_match(*re, c.subject), c.matches);
  EXPECT_EQ(regex_test(*re, c.subject), c.matches);
}

// In LookBehind the b of "ab" is refused because an a precedes it, and the b of "cb" gives the
// match. The subject with a zero byte is built with an explicit length of 4, since a plain literal
// would end at that byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexIsMatch,
    testing::Values(
        MatchCase{"Unanchored", "b+", "", "abbc", true},
        MatchCase{"CaseInsensitive", "ABC", "i", "xabcx", true},
        MatchCase{"CaseSensitive", "ABC", "", "abc", false},
        MatchCase{"MultiLine", "^b$", "m", "a\nb\nc", true},
        MatchCase{"SingleLine", "^b$", "", "a\nb\nc", false},
        MatchCase{"DotAll", "a.b", "s", "a\nb", true},
        MatchCase{"DotNoNewline", "a.b", "", "a\nb", false},
        MatchCase{"Extended", "a b # comment", "x", "ab", true},
        MatchCase{"ExtendedCaseInsensitiveBacktracking", "a (?=B)", "ix", "xAb", true},
        MatchCase{"LookBehind", "(?<!a)b", "", "ab cb", true},
        MatchCase{"BackReference", "(\\w)\\1", "", "abccd", true},
        MatchCase{"NulInSubject", "a\\x00b", "", std::string("xa\0b", 4), true}),
    [](const auto& info) { return info.param.name; });

RegexMatch m(std::string text, std::int64_t idx, std::vector<std::optional<std::string>> caps) {
  return RegexMatch{std::move(text), idx, std::move(caps)};
}

TEST(RegexCaptures, CodePointIndexAndGroups) {
  for (const char* pattern : {"caf(é)", "caf(é)(?=$)"}) {  // one per engine
    const auto re = compile_regex(str(pattern));
    ASSERT_TRUE(re.has_value());
    // The result has two layers: the outer one tells failure from success, the inner one tells no
    // match from a match. The index counts code points, so "café" starts at 6, although the
    // two-byte ï puts it at byte 7.
    const auto r = regex_captures(*re, "naïve café");
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, m("café", 6, {"é"})) << pattern;
  }
}

// A group that took no part in the match is nullopt and keeps its place in the list, while a group
// that matched nothing is an empty string. With "(a)|(b)" on "b" the list is therefore nullopt,
// then "b".
TEST(RegexCaptures, UnsetAndEmptyGroups) {
  for (const char* pattern : {"(a)|(b)", "(?=b)(a)|(b)"}) {
    const auto re = compile_regex(str(pattern));
    ASSERT_TRUE(re.has_value());
    EXPECT_EQ(**regex_captures(*re, "b"), m("b", 0, {std::nullopt, "b"})) << pattern;
  }
  for (const char* pattern : {"x()", "x()(?=$)"}) {
    const auto re = compile_regex(str(pattern));
    EXPECT_EQ(**regex_captures(*re, "x"), m("x", 0, {""})) << pattern;
  }
  // Finding nothing is a success that holds nullopt, not an error.
  const auto re = compile_regex(str("z"));
  EXPECT_EQ(*regex_captures(*re, "abc"), std::nullopt);
}

TEST(RegexFindAll, NonOverlappingMatchesAndEmptyOnes) {
  const auto plus = compile_regex(str("a+"));
  EXPECT_EQ(*regex_find_all(*plus, "baaca"),
            (std::vector<RegexMatch>{m("aa", 1, {}), m("a", 4, {})}));
  // An empty match right after a match is skipped; others are reported.
  for (const char* pattern : {"a*", "a*(?=.|$)"}) {
    const auto star = compile_regex(str(pattern));
    ASSERT_TRUE(star.has_value());
    // On "baaca" there is an empty match at 0, then "aa" at 1. The empty match at 3 touches the
    // end of "aa" and is dropped, "a" follows at 4, and the empty one at 5 is dropped for the same
    // reason.
    EXPECT_EQ(*regex_find_all(*star, "baaca"),
              (std::vector<RegexMatch>{m("", 0, {}), m("aa", 1, {}), m("a", 4, {})}))
        << pattern;
  }
  // Empty matches step over whole code points.
  const auto empty = compile_regex(str(""));
  EXPECT_EQ(*regex_find_all(*empty, "é"), (std::vector<RegexMatch>{m("", 0, {}), m("", 1, {})}));
  const auto groups = compile_regex(str("(\\d)(x)?"));
  // The second match leaves (x)? unset, yet its list still has two entries.
  EXPECT_EQ(*regex_find_all(*groups, "1x2"),
            (std::vector<RegexMatch>{m("1x", 0, {"1", "x"}), m("2", 2, {"2", std::nullopt})}));
}

// The classic catastrophic pattern ends with a limit failure instead of
// running for ages; the other operations report it the same way.
TEST(RegexLimits, CatastrophicBacktrackingEnds) {
  // The closing b keeps $ from matching after the run of a's, so a backtracking engine has to try
  // the many ways of splitting 5000 letters before it can give up.
  const std::string subject = std::string(5000, 'a') + "b";
  for (const char* pattern : {"(a+)+$", "(a|aa)+(?=c)", "(?:(a+)+)\\1$"}) {
    const auto re = compile_regex(str(pattern));
    ASSERT_TRUE(re.has_value()) << pattern;
    // Nested quantifiers compile with RE2 when it accepts them: linear.
    if (re->engine() == Engine::Linear) {
      EXPECT_FALSE(regex_is_match(*re, subject));
      continue;
    }
    EXPECT_EQ(regex_test(*re, subject), std::unexpected(RegexError::LimitHit)) << pattern;
    EXPECT_FALSE(regex_is_match(*re, subject));
    EXPECT_EQ(regex_captures(*re, subject).error(), RegexError::LimitHit);
    EXPECT_EQ(regex_find_all(*re, subject).error(), RegexError::LimitHit);
  }
  // Forced into PCRE2 by the x flag.
  const Value x = str("x");
  const auto forced = compile_regex(str("(a+)+$"), &x);
  ASSERT_EQ(forced->engine(), Engine::Backtracking);
  EXPECT_EQ(regex_test(*forced, subject), std::unexpected(RegexError::LimitHit));
}

// A pattern that costs O(n) at every start position stays below the
// per-position counters; the operation's time budget ends it.
TEST(RegexLimits, QuadraticSearchEnds) {
  // No y occurs, so from each of the million start positions x* runs through the rest of the
  // subject before failing, which adds up to about 5 * 10^11 steps.
  const auto re = compile_regex(str("(?=x*y)"));
  ASSERT_EQ(re->engine(), Engine::Backtracking);
  const std::string subject(1'000'000, 'x');
  EXPECT_EQ(regex_test(*re, subject), std::unexpected(RegexError::LimitHit));
  EXPECT_EQ(regex_find_all(*re, subject).error(), RegexError::LimitHit);
}

// Subjects here are sized to stay far inside the time budget even in the
// sanitizer build on a busy machine.
TEST(RegexLimits, LongSubjectsStillMatch) {
  const std::string subject = std::string(3000, 'a') + "b";
  const Value x = str("x");
  // With the x option the blank is ignored, so the pattern reads (?:a|c)*b and has to repeat its
  // group 3000 times before reaching the b.
  const auto re = compile_regex(str("(?:a|c)* b"), &x);
  ASSERT_EQ(re->engine(), Engine::Backtracking);
  EXPECT_EQ(regex_test(*re, subject), true);
  // Each b matches with zero repetitions of the group, giving 1000 separate matches in one call.
  const auto all = regex_find_all(*re, std::string(1000, 'b'));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 1000u);
}

// Four threads share one compiled pattern and one subject by reference, so both must outlive the
// joins. In "1x2y" only the 1 stands before an x, which makes 500 matches from 500 copies. The
// threads merely count their successes, and the total is checked once they have ended.
TEST(RegexThreads, OneCompiledPatternFromSeveralThreads) {
  const auto re = compile_regex(str("(\\d)(?=x)"));
  ASSERT_EQ(re->engine(), Engine::Backtracking);
  std::string subject;
  for (int i = 0; i < 500; ++i) subject += "1x2y";
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      const auto all = regex_find_all(*re, subject);
      if (all && all->size() == 500 && regex_is_match(*re, "x1x")) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

TEST(RegexErrors, InvalidUtf8SubjectFailsInBacktrackingEngine) {
  const auto re = compile_regex(str("a(?=b)"));
  ASSERT_EQ(re->engine(), Engine::Backtracking);
  // The literal is split because a hex escape takes in as many hex digits as follow, and a and b
  // are hex digits.
  EXPECT_EQ(regex_test(*re, "\xFF" "ab"), std::unexpected(RegexError::EngineError));
  EXPECT_FALSE(regex_is_match(*re, "\xFF" "ab"));
  // The linear engine reads such bytes as no character and goes on.
  const auto linear = compile_regex(str("ab"));
  EXPECT_TRUE(regex_is_match(*linear, "\xFF" "ab"));
}

}  // namespace
}  // namespace orvandel::core

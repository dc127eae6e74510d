// The regular expressions of one query: compiled once for equal contents,
// failures remembered, options telling patterns apart.
#include "core/query/regex_match.hpp"

#include <gtest/gtest.h>

namespace orvandel::core {
namespace {

TEST(QueryRegexes, EqualContentsShareOneCompilation) {
  QueryRegexes regexes;
  const Value pattern("^a");
  const Value same_text("^a");
  const Value options("i");
  const Value same_options("i");
  const CompiledRegex* first = regexes.get(pattern, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(regexes.get(pattern, nullptr), first);
  EXPECT_EQ(regexes.get(same_text, nullptr), first);
  const CompiledRegex* with_options = regexes.get(pattern, &options);
  ASSERT_NE(with_options, nullptr);
  EXPECT_NE(with_options, first);
  EXPECT_EQ(regexes.get(same_text, &same_options), with_options);
  // A regular-expression value carries its own options.
  const Value own_options(Regex{"^a", "i"});
  const CompiledRegex* regex_value = regexes.get(own_options, nullptr);
  ASSERT_NE(regex_value, nullptr);
  EXPECT_NE(regex_value, with_options);
  EXPECT_EQ(regex_value->compiled_pattern(), with_options->compiled_pattern());
}

TEST(QueryRegexes, APatternThatDoesNotCompileStaysUncompiled) {
  QueryRegexes regexes;
  const Value broken("(");
  const Value not_text(std::int32_t{1});
  const Value bad_options(std::int32_t{1});
  EXPECT_EQ(regexes.get(broken, nullptr), nullptr);
  EXPECT_EQ(regexes.get(broken, nullptr), nullptr);
  EXPECT_EQ(regexes.get(not_text, nullptr), nullptr);
  EXPECT_EQ(regexes.get(Value("a"), &bad_options), nullptr);
  // The same address holding other contents is another pattern.
  Value reused("(");
  EXPECT_EQ(regexes.get(reused, nullptr), nullptr);
  reused = Value("b");
  const CompiledRegex* b = regexes.get(reused, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(*regex_test(*b, "abc"));
}

}  // namespace
}  // namespace orvandel::core

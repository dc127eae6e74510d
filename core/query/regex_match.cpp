#include "core/query/regex_match.hpp"

#include "core/regexutil.hpp"

namespace orvandel::core {

MatchResult match_regex_values(const Candidates& candidates, const Value& pattern,
                               const Value* options) {
  const std::optional<CompiledRegex> re = compile_regex(pattern, options);
  if (!re) return MatchResult::Unsupported;

  // A String is searched; an engine that gives up answers Unsupported.
  return first_decisive(candidates, [&re](const Value& v) {
    const std::string* text = v.as_string();
    if (!text) return MatchResult::NoMatch;
    const std::expected<bool, RegexError> found = regex_test(*re, *text);
    if (!found) return MatchResult::Unsupported;
    return match_if(*found);
  });
}

}  // namespace orvandel::core

// The query matcher's three-way answer.
//
// Unsupported is no error: the filter uses a construct the native matcher
// does not implement exactly, and the caller (finds, counts, updates,
// deletes, partial indexes) hands the whole request to the host. Where the
// matcher answers Match or NoMatch the answer is final.
#pragma once

#include <cstdint>

namespace orvandel::core {

enum class MatchResult : std::uint8_t {
  NoMatch = 0,
  Match = 1,
  Unsupported = 2,
};

// Match <-> NoMatch; Unsupported stays.
constexpr MatchResult negate(MatchResult r) {
  switch (r) {
    case MatchResult::Match:
      return MatchResult::NoMatch;
    case MatchResult::NoMatch:
      return MatchResult::Match;
    default:
      return MatchResult::Unsupported;
  }
}

constexpr MatchResult match_if(bool matched) {
  return matched ? MatchResult::Match : MatchResult::NoMatch;
}

}  // namespace orvandel::core

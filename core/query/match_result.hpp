// The query matcher's answer: Outcome<bool> (core/outcome.hpp), true when the
// document matches. Unsupported means the filter uses a construct the native
// matcher does not implement exactly, and the caller (finds, counts, updates,
// deletes, partial indexes) hands the whole request to the host. A true or
// false answer is final.
#pragma once

#include "core/outcome.hpp"

namespace orvandel::core {

// Match <-> no match; unsupported stays.
constexpr Outcome<bool> negate(Outcome<bool> r) { return r ? Outcome<bool>(!*r) : r; }

// The three-valued name the matcher's tests were written against, kept for
// them: an Outcome<bool> with its answers named, read as an int 0 (no
// match), 1 (match) or 2 (unsupported). Code outside tests answers
// Outcome<bool>.
struct MatchResult : Outcome<bool> {
  constexpr MatchResult(Outcome<bool> r) : Outcome<bool>(r) {}
  static const MatchResult NoMatch;
  static const MatchResult Match;
  static const MatchResult Unsupported;
  constexpr explicit operator int() const { return has_value() ? static_cast<int>(**this) : 2; }
  friend constexpr bool operator==(const MatchResult& a, const MatchResult& b) {
    return static_cast<int>(a) == static_cast<int>(b);
  }
};

inline constexpr MatchResult MatchResult::NoMatch{false};
inline constexpr MatchResult MatchResult::Match{true};
inline constexpr MatchResult MatchResult::Unsupported{unsupported};

// Chosen over std::expected's own comparisons, which would compare the bool
// against the whole MatchResult.
constexpr bool operator==(const Outcome<bool>& a, const MatchResult& b) {
  return MatchResult(a) == b;
}

}  // namespace orvandel::core

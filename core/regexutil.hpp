// Regular expressions of $regex, $jsonSchema pattern and the $regex*
// expression operators.
//
// A pattern is compiled by RE2 (linear time) when it accepts it, otherwise by
// PCRE2 (backtracking: look-around, back-references, named groups of the
// (?<name>...) form, the x flag). PCRE2 always runs with match, depth and
// heap limits and a time budget, so a catastrophic pattern such as (a+)+$
// ends as RegexError::LimitHit instead of holding the interpreter lock.
//
// Contract: pure functions, thread-safe; one CompiledRegex may be used from
// several threads at once (each operation has its own match state). Callers
// compile a pattern where they need it and drop it afterwards; nothing is
// cached. Nothing here prints or throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"

namespace orvandel::core {

// Longest accepted pattern, in bytes.
inline constexpr std::size_t kMaxRegexPatternBytes = 1000;

// Limits of every PCRE2 match (see regexutil.cpp for the reasoning).
inline constexpr std::uint32_t kPcreMatchLimit = 1'000'000;
inline constexpr std::uint32_t kPcreDepthLimit = 1'000'000;
inline constexpr std::uint32_t kPcreHeapLimitKib = 64 * 1024;
inline constexpr std::chrono::milliseconds kPcreTimeBudget{250};

struct RegexFlags {
  bool case_insensitive = false;  // i
  bool multi_line = false;        // m
  bool dot_all = false;           // s
  bool extended = false;          // x
  bool operator==(const RegexFlags&) const = default;
};

class CompiledRegex {
 public:
  enum class Engine : std::uint8_t { Linear, Backtracking };

  CompiledRegex(CompiledRegex&&) noexcept;
  CompiledRegex& operator=(CompiledRegex&&) noexcept;
  ~CompiledRegex();

  Engine engine() const;
  // The text the engine compiled (for Backtracking, with the inline flag
  // group in front).
  const std::string& compiled_pattern() const;
  // Number of explicit capture groups.
  int capture_count() const;

  struct Impl;
  explicit CompiledRegex(std::unique_ptr<Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The pattern value is a String or a regular expression (whose own options
// come first); the options value, when given, a String. None (unsupported)
// for other types, a pattern over kMaxRegexPatternBytes, or one that neither
// engine compiles.
std::optional<CompiledRegex> compile_regex(const Value& pattern, const Value* options = nullptr);

enum class RegexError : std::uint8_t {
  // A PCRE2 match, depth, heap or time limit was reached.
  LimitHit,
  // Any other matching error (for instance a subject that is not UTF-8).
  EngineError,
};

struct RegexMatch {
  std::string match;
  // Start of the match in code points from the start of the subject.
  std::int64_t idx = 0;
  // One per explicit group; none when the group took no part in the match.
  std::vector<std::optional<std::string>> captures;
  bool operator==(const RegexMatch&) const = default;
};

// Unanchored search. regex_test tells a failed match apart; regex_is_match
// counts a failure as no match. Callers that can answer "unsupported" (the
// matcher, the evaluator) use regex_test: a LimitHit depends on the pattern's
// cost, and only an unsupported answer lets the host give the true one.
std::expected<bool, RegexError> regex_test(const CompiledRegex& re, std::string_view subject);
bool regex_is_match(const CompiledRegex& re, std::string_view subject);

// The leftmost first match, none when there is no match.
std::expected<std::optional<RegexMatch>, RegexError> regex_captures(const CompiledRegex& re,
                                                                     std::string_view subject);

// Successive non-overlapping matches; an empty match that starts where the
// previous match ended is skipped. Any failure fails the whole call, and so
// does a match beyond the first `max_matches` (as LimitHit): an empty pattern
// matches at every code point, and callers that keep the list bound its size.
std::expected<std::vector<RegexMatch>, RegexError> regex_find_all(
    const CompiledRegex& re, std::string_view subject,
    std::size_t max_matches = std::numeric_limits<std::size_t>::max());

}  // namespace orvandel::core

// The query matcher on encoded documents: the answer `matches` would give on
// the decoded document, read straight from the stored bytes.
//
// A field clause walks the bytes only as far as its path needs (at each
// level, the elements up to the one it looks for). Equality with a plain
// scalar operand against scalar values at the path compares the encoded values in
// place; otherwise the values the path reaches are decoded and the operators
// run as in matcher.hpp. $expr reads the document in place too: its paths
// decode only the values they reach (once the whole document is known to
// decode, so that it answers as on the decoded document), and only $$ROOT,
// $$CURRENT and $getField without an input decode the whole document, as
// $jsonSchema does (once per document). The scan of every filtered find,
// count, update and delete runs through here.
//
// Where the answers can differ from `matches`: bytes that are not well-formed
// BSON (unsupported when the walk or a decode meets them; damage past the
// fields a field clause reads goes unnoticed), an all-digit segment too large
// for a 64-bit position against an array (unsupported here, missing there),
// and a name repeated within one document (field clauses read the first
// occurrence here, the last value there; $expr reads the last, as there).
//
// Contract: a RawMatcher serves one call on one thread: it holds the
// query's compiled regular expressions (regex_match.hpp) and reads the filter
// and variables, which must outlive it, without changing them. matches_raw
// is the same for a single document, pure and thread-safe.
#pragma once

#include <string_view>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"
#include "core/query/raw_reader.hpp"
#include "core/query/regex_match.hpp"

namespace orvandel::core {

class RawMatcher {
 public:
  explicit RawMatcher(const Document& filter);
  RawMatcher(const Document& filter, const Document& variables);
  RawMatcher(const RawMatcher&) = delete;
  RawMatcher& operator=(const RawMatcher&) = delete;

  // The filter against one encoded document; `bytes` is only read during
  // the call.
  Outcome<bool> matches(std::string_view bytes);

 private:
  const Document& filter_;
  const Document& variables_;
  QueryRegexes regexes_;
  // The top-level fields of the document under test, noted for $expr's
  // paths; kept here so that their room is reused from one document to the
  // next.
  RawFields top_level_;
};

// One document without a RawMatcher, for tests and benchmarks: the answer
// with its names (match_result.hpp).
MatchResult matches_raw(std::string_view bytes, const Document& filter,
                        const Document& variables);
MatchResult matches_raw(std::string_view bytes, const Document& filter);

}  // namespace orvandel::core

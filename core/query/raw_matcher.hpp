// The query matcher on encoded documents: the answer `matches` would give on
// the decoded document, read straight from the stored bytes.
//
// A field clause walks the bytes only as far as its path needs (at each
// level, the elements up to the one it looks for) and decodes only the
// values the path reaches; the operators then run as in matcher.hpp. Only
// $expr and $jsonSchema, which see the whole document, decode it whole (once
// per call). The scan of every filtered find, count, update and delete runs
// through here.
//
// Where the answers can differ from `matches`: bytes that are not well-formed
// BSON (Unsupported when the walk or a decode meets them; damage past the
// fields a filter reads goes unnoticed), an all-digit segment too large for
// a 64-bit position against an array (Unsupported here, missing there), and a
// name repeated within one document (the first occurrence here, the last
// value there).
//
// Contract: pure and thread-safe; the bytes, filter and variables are only
// read.
#pragma once

#include <string_view>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"

namespace orvandel::core {

MatchResult matches_raw(std::string_view bytes, const Document& filter,
                        const Document& variables);
MatchResult matches_raw(std::string_view bytes, const Document& filter);

}  // namespace orvandel::core

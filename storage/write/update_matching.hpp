// Update of matching documents (update_matching, declared in api.hpp):
// applies an update (a replacement or operators) to the first, or every,
// document of one collection that matches a filter and, when nothing matched
// and `upsert` is set, inserts one document seeded from the filter. One transaction of the write frame
// (operation "update_matching_core"): the call takes effect completely or
// not at all.
//
// A document whose update leaves it equal (same names with equal values in
// any order, same types, doubles numerically, a NaN never equal) counts as
// matched only: no write, no index work, no entry. A changed one is checked
// against unique indexes (its own record left out) and the 16777216-byte
// limit, rewritten with `_id` first (encoded, so a row an earlier build
// stored in another form takes the encoded one; the in-place route patches
// only rows already in it), and, while the oplog is written, gives
// a "u" entry: `o` the stored bytes for a replacement, {$v: 2, diff} for an
// operator update; `o2` {_id}; the old document as pre-image when the
// collection records pre-images. An upsert gives an "i" entry. All entries
// go out in one append after the last document.
//
// The collection is created when missing. Errors: ImmutableField (the update
// changes `_id`), DuplicateKey, DocumentTooLarge, DuplicateId and
// UnsupportedId (upsert), QueryUnsupported (a filter or update the engines
// cannot evaluate, a "$currentDate" they cannot fold, no diff).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bson/value.hpp"

namespace orvandel::storage {

// The upsert's seed: the filter's fields in order, leaving out "$" names and
// operator documents ({$gt: 2}); dotted names stay single names.
core::Document upsert_seed(const core::Document& filter);

}  // namespace orvandel::storage

// The id_key of a document: the sort key of its `_id` (core/sortkey.hpp),
// under which table:orvandel_natural_seq finds the document.
//
// Numbers whose decimal exponent lies outside the key's range (magnitudes
// below 10^-128 or from 10^128 up) all share one key per sign, so such an
// id_key does not name one `_id`: readers and writers by id compare the
// stored `_id` with the requested one by exact value (stored_id_matches).
// Inserting a second, different saturated `_id` into one collection still
// fails as a duplicate, since the natural-order row is keyed by id_key.
#pragma once

#include <string_view>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"

namespace orvandel::storage {

// The id_key of an _id value (its sort key), or UnsupportedId.
Result<core::Bytes> encode_id_key(const core::Value& value);

// True for the two keys shared by every out-of-range number of one sign.
bool id_key_is_saturated(std::string_view id_key);

// Whether the stored document (found under `id_key`) has the `_id` that was
// asked for. Without a saturated key the id_key decides and nothing is read;
// otherwise the stored `_id` must be a number of exactly the requested
// value. Bson when the stored document cannot be read.
Result<bool> stored_id_matches(std::string_view id_key, const core::Value& id,
                               std::string_view stored_doc);

}  // namespace orvandel::storage

// Batch insert: a list of documents into one collection, in one transaction
// of the write frame (operation "insert").
//
// Three refusals are results, not failures: a unique-index clash and a
// duplicate `_id` (code 11000) and a document over 16777216 bytes (code
// 10334), tested in that order (unique index, size, `_id`). Each gives a
// write-error document {index, code, errmsg, keyPattern?, keyValue?}; an
// ordered batch stops at its first refusal, an unordered one goes on. The
// documents inserted before and (unordered) after a refusal commit. Any
// other failure (a document that is not BSON, an `_id` without a key
// encoding, a WiredTiger error) fails the whole call and leaves nothing of
// it behind; the record ids and sequence numbers it took stay gaps, and a
// shard table it created stays.
//
// A document is stored as the bytes it declares when `_id` is its first
// field and no field name repeats; otherwise it is re-encoded with `_id`
// first (a repeated name keeps its first position and its last value), a
// document without `_id` getting a new ObjectId. Each stored document gives
// an "i" entry whose `o` is exactly the stored bytes; a capped collection is
// trimmed after the batch and its "d" entries follow the "i" entries in the
// same append.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/errors.hpp"

namespace orvandel::storage {

class Storage;

inline constexpr std::int32_t kDuplicateKeyCode = 11000;
inline constexpr std::int32_t kDocumentTooLargeCode = 10334;

struct InsertResult {
  std::uint64_t inserted = 0;
  std::vector<core::Document> errors;  // write-error documents, in input order
};

Result<InsertResult> insert(Storage& storage, std::string_view db, std::string_view coll,
                            const std::vector<core::Bytes>& docs, bool ordered);

}  // namespace orvandel::storage

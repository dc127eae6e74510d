// Operations on one document named by its `_id`.
//
// The three writes run in the write frame (write/frame.hpp) under their
// collection's lock, as "insert_one", "replace_by_id" and "delete_by_id":
// the document row, its natural-order row, its index entries and its oplog
// entry ("i", "u" or "d", with the old document as pre-image when the
// collection records pre-images) commit or roll back together. A missing
// document is no error: find answers none, replace and delete false.
// find_by_id takes no lock; it reads in one snapshot (collection_reads.hpp).
//
// Documents are stored with `_id` first. An inserted document without `_id`
// gets a fresh ObjectId (on every attempt). Only the declared length of the
// caller's bytes is read; a document that the decoder had to normalise
// (a repeated field name keeps its first position and takes the last value)
// is stored and logged encoded, never as the caller's bytes
// (IncomingDocument, write_support.hpp). A replacement is always encoded.
// Stored documents are at most kMaxDocumentSize bytes (DocumentTooLarge).
//
// The handle operations described here are declared in api.hpp.
#pragma once

#include <optional>
#include <string_view>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "storage/write/attempt.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// What insert_one prepares before its attempts' transactions.
struct PreparedInsert {
  core::Document doc;    // as decoded, a generated `_id` last
  core::Value id;        // its `_id`
  core::Bytes id_key;    // without a timeseries suffix
  core::Bytes logged;    // the "i" entry's `o`: the document as decoded
  core::Bytes reordered; // the row's bytes when they differ from `logged`
  // The row's document bytes, `_id` first.
  std::string_view stored() const { return reordered.empty() ? logged : reordered; }
};
Result<PreparedInsert> prepare_insert(std::string_view doc_bytes);

// The transaction bodies, on the attempt's collection and session; they
// never begin, commit or roll back.
Result<core::Bytes> insert_one_txn(WriteAttempt& attempt, const PreparedInsert& prepared);
Result<bool> replace_by_id_txn(WriteAttempt& attempt, std::string_view id_key,
                               const core::Value& id, std::string_view doc_bytes);
Result<bool> delete_by_id_txn(WriteAttempt& attempt, std::string_view id_key,
                              const core::Value& id);

}  // namespace orvandel::storage

// Pieces shared by the writes of documents (insert_one, batch insert, update
// and delete of matching documents, capped trimming): the documents callers
// hand in, the oplog entries a call collects before its one append, the
// document-row writes on the collection's shard table, and the checks every
// stored document passes.
//
// Everything runs on the caller's session, inside the write frame's
// transaction and under the collection's lock; nothing here commits.
// WT_ROLLBACK is WriteConflict, every other WiredTiger failure Wt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/errors.hpp"
#include "storage/index/catalog.hpp"
#include "storage/oplog/append.hpp"
#include "wt/cursor.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// The entries of one attempt with their parallel pre-images, appended once
// after the last document so that they take one contiguous range of
// sequence numbers in the order they were built.
class PendingOplog {
 public:
  void add(core::Bytes entry, std::optional<core::Bytes> pre_image);
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // One append of everything collected to the attempt; nothing happens
  // when empty.
  Result<void> append(OplogAttempt& attempt, wt::WtSession& session);

 private:
  std::vector<OplogEntryInput> entries_;
  OplogPreImages pre_images_;
};

// What an entry of a collection's writes carries besides its op and bodies.
struct OplogTarget {
  std::string ns;                   // "<db>.<coll>"
  std::optional<core::Bytes> uuid;  // the collection's UUID; none: no `ui`
  std::optional<std::string_view> ui() const {
    if (!uuid) return std::nullopt;
    return std::string_view(*uuid);
  }
};

std::string collection_ns(std::string_view db, std::string_view coll);

// The id_key of an `_id` value: its sort key, UnsupportedId when the value
// has none; with the timeseries suffix appended when asked for.
Result<core::Bytes> document_id_key(Storage& storage, const core::Value& id, bool timeseries);

// A cursor on the collection's shard table ("overwrite=false" when asked).
Result<wt::WtCursor> open_doc_cursor(wt::WtSession& session, std::string_view db,
                                     std::string_view coll, bool no_overwrite);

// The document row (db, coll, record_id) removed; a missing row is no error.
Result<void> remove_doc_row(wt::WtCursor& cursor, std::string_view db, std::string_view coll,
                            RecordId record_id);

// Removes a stored document whole: its row, its entries in every index
// given (computed from `doc`, the record's decoded document) and its
// natural-order row.
Result<void> remove_stored_document(wt::WtSession& session, wt::WtCursor& cursor,
                                    std::string_view db, std::string_view coll,
                                    const StoredRecord& record, const core::Document& doc,
                                    const std::vector<IndexWriteSpec>& indexes);

// The "d" entry of a removed document {_id} (Null when it has none) and,
// when asked, its pre-image (the document with `_id` first).
Result<void> add_delete_entry(PendingOplog& pending, const OplogTarget& target,
                              const core::Document& removed, bool with_pre_image);

// A fresh ObjectId `_id` appended to a document that has none.
void add_generated_id(core::Document& doc);

// A document a caller hands in to be inserted (insert_one and the batch
// insert, through which replay inserts too), decoded once, with a fresh
// ObjectId `_id` appended when it has none. What is stored and logged is the
// encoding of the decoded document, so that the raw matcher, the decoder and
// the index keys all read the same document. The caller's bytes (up to their
// declared length) are that encoding exactly when decoding normalised
// nothing (no name repeated at any depth, array keys "0", "1", ..., sorted
// regular-expression options) and no `_id` was added: only then are they
// kept, without encoding anything (unless `_id` must be moved first). The
// other writes store encoded documents only (updates, upserts,
// replacements); the in-place update patches only rows already encoded.
class IncomingDocument {
 public:
  // Bson with the decoder's text when the bytes are not a document.
  static Result<IncomingDocument> read(std::string_view bytes);

  const core::Document& doc() const { return doc_; }
  // The document moved out; only the caller's bytes remain.
  core::Document take_doc() && { return std::move(doc_); }
  const core::Value& id() const { return *doc_.get("_id"); }
  bool id_first() const { return doc_.at(0).name == "_id"; }

  enum class Order {
    AsDecoded,  // the fields in their order, a generated `_id` last
    IdFirst,    // `_id` moved first: the form of a stored row
  };
  // The document's bytes in that order: the caller's when they already are
  // them, else encoded. Bson when the document cannot be encoded.
  Result<core::Bytes> bytes(Order order) const;

 private:
  IncomingDocument(core::Document doc, std::string_view given, bool given_is_encoding)
      : doc_(std::move(doc)), given_(given), given_is_encoding_(given_is_encoding) {}

  core::Document doc_;
  std::string_view given_;  // the caller's bytes: valid for the object's life
  bool given_is_encoding_;  // whether `given_` is encode_document(doc_)
};

}  // namespace orvandel::storage

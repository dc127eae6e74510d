// Document rows and keys: the formats of the document store.
//
// Every document lives in one of sixteen shard tables
// "table:orvandel_documents_sh<N>", keyed (database, collection, RecordId)
// (S S q), so a collection's rows are contiguous and in RecordId order, which
// is insertion order. The value is a DocTableValue: the id_key's length as an
// unsigned 32-bit little-endian number, the id_key, then the document's BSON
// with `_id` first. table:orvandel_natural_seq maps (database, collection,
// id_key) to the RecordId. These layouts are on-disk formats.
//
// Everything here is pure except highest_record_id, which reads the shard
// tables on the caller's session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

using RecordId = std::int64_t;

inline constexpr int kDocShardCount = 16;

// One document as the scans read it.
struct StoredRecord {
  core::Bytes id_key;
  RecordId record_id = 0;
  core::Bytes doc;
  bool operator==(const StoredRecord&) const = default;
};

// The shard of a collection: the low 4 bits of the 64-bit FNV-1a hash of the
// database name, one 0x00 byte and the collection name.
int doc_shard(std::string_view db, std::string_view coll);
// "table:orvandel_documents_sh<N>".
std::string doc_shard_table_name(int shard);
std::string doc_table_uri(std::string_view db, std::string_view coll);
// "key_format=SSq,value_format=u", non-logged when data tables are not logged.
std::string doc_table_config(bool data_nonlogged);

core::Bytes frame_doc_value(std::string_view id_key, std::string_view doc);
// (id_key, document) as views into `value`; Internal when the frame is cut.
Result<std::pair<std::string_view, std::string_view>> unframe_doc_value(std::string_view value);

// The stored bytes as a document; Bson with the reader's text on failure.
Result<core::Document> decode_stored_doc(std::string_view bytes);
// The document's BSON with `_id` moved first (other fields in order); a
// document without `_id`, or with it first, is encoded as it is.
Result<core::Bytes> encode_doc_id_first(const core::Document& doc);
// The BSON of {_id: value}.
Result<core::Bytes> encode_id_doc(const core::Value& id);

// The largest RecordId stored in any shard table, 0 when none. A shard table
// that does not exist is passed over; any other WiredTiger failure is
// returned, since an open that guessed too low would reuse record ids.
Result<RecordId> highest_record_id(wt::WtSession& session);

// Typed reads of a stored document's fields: the value of the first field
// with the name when it holds the asked type, else null.
template <class T>
const T* field_as(const core::Document& doc, std::string_view name) {
  const core::Value* value = doc.get(name);
  return value ? value->get_if<T>() : nullptr;
}

}  // namespace orvandel::storage

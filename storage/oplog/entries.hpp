// Oplog entries: the format every writer produces, and the collection facts
// an entry needs (uuid, pre-image switch).
//
// An entry is a BSON document with the fields, in this order, `op` ("i",
// "u", "d", "c" or "n"), `ns` (db.coll; db.$cmd for commands; "" for
// no-ops), `ui` (the collection uuid as binary subtype 4; absent for
// dropDatabase and no-ops), `o`, `o2` ({_id} for "i", "u", "d"); the append
// adds `ts` (the cluster time) and `wall` (milliseconds since the epoch).
// The sequence number is not a field: it is the key of the entry's row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bson/value.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// "<db>.$cmd", the `ns` of command entries.
std::string command_ns(std::string_view db);

// The BSON binary value of subtype 4 holding a copy of the bytes.
core::Value uuid_binary(std::string_view bytes);

// An entry document with its fields in order (`ui` and `o2` only when given).
core::Document oplog_entry_doc(std::string_view op, std::string_view ns,
                               const std::optional<core::Bytes>& ui, core::Document o,
                               std::optional<core::Document> o2 = std::nullopt);

// The encoded entry {op, ns, ui (when given), o, o2}. `o` and `o2` are
// embedded exactly as given (up to their declared length), so an "i" entry
// carries the stored bytes unchanged. Bson with the reader's message when
// either is not a well-formed document.
Result<core::Bytes> build_oplog_entry(std::string_view op, std::string_view ns,
                                      std::optional<std::string_view> ui, std::string_view o,
                                      std::string_view o2);
// The same entry appended to `out`, without reading `o` and `o2` beyond their
// frames: for documents the encoder wrote. Bson, with `out` as it was, when
// either is not framed as a document, `ns` is not UTF-8 or the entry would
// be too long.
Result<void> encode_oplog_entry(core::Bytes& out, std::string_view op, std::string_view ns,
                                std::optional<std::string_view> ui, std::string_view o,
                                std::string_view o2);

// Appends the encoded fields of `fields` at the end of the encoded document
// `doc` (read up to its declared length). Bson when `doc` is not framed as a
// document or the result would be too long.
Result<core::Bytes> append_encoded_fields(std::string_view doc, const core::Document& fields);

// `out` replaced by the encoded document `entry` (read up to its declared
// length) with `ts` and then `wall` added at its end: what
// append_encoded_fields gives for {ts, wall}, written into a buffer the caller
// keeps. Bson, `out` untouched, when `entry` is not framed as a document or
// the result would be too long.
Result<void> stamp_encoded_entry(core::Bytes& out, std::string_view entry, core::Timestamp ts,
                                 core::DateTime wall);

// What an entry needs to know of its collection, from the catalog row.
struct CollectionOplogOptions {
  std::optional<core::Bytes> uuid;  // the row's `uuid` when binary of 16 bytes
  bool timeseries = false;          // the row has a key `timeseries`
  bool record_pre_images = false;   // changeStreamPreAndPostImages.enabled is true
  bool operator==(const CollectionOplogOptions&) const = default;
};

// What the row says; the empty row gives no uuid and false, false.
CollectionOplogOptions oplog_options_of(const CollectionMeta& row);
// A missing row gives no uuid and false, false.
Result<CollectionOplogOptions> collection_oplog_options(wt::WtSession& session,
                                                        std::string_view db,
                                                        std::string_view coll);
// `uuid` when given, else the row's UUID, made and stored when it has none.
Result<core::Bytes> collection_uuid_bytes(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                          std::string_view db, std::string_view coll,
                                          const std::optional<core::Bytes>& uuid);
// The record_pre_images rule alone.
Result<bool> pre_images_enabled(wt::WtSession& session, std::string_view db,
                                std::string_view coll);

}  // namespace orvandel::storage

// Document store operations over the rows of documents.hpp: the natural-order
// map (which assigns RecordIds), whole-collection scans in RecordId order,
// fetching the records a filter may match, and the store's public reads.
//
// The session operations run on the caller's session, inside its transaction
// when it has one, and take no lock of their own; writers hold their
// collection's lock around the transaction. insert_natural_seq takes the
// oplog state mutex only to take the next RecordId (no WiredTiger call under
// it). A shard table that does not exist reads as empty.
//
// Writing a document row: insert_natural_seq first (it yields the RecordId),
// then insert (db, coll, RecordId) -> frame_doc_value(id_key, bytes with
// `_id` first) into doc_table_uri(db, coll). Replacing rewrites the value
// under the same key; removing removes the natural-order row and the shard
// row.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/documents.hpp"
#include "storage/errors.hpp"
#include "storage/oplog/state.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

// The 10 bytes appended to the id_key of a timeseries document: wall-clock
// nanoseconds (big-endian, 0 before the epoch), then the low 16 bits of the
// handle's record_suffix_counter (fetch-and-add), big-endian.
core::Bytes timeseries_id_suffix(Storage& storage);

// Takes the next RecordId and inserts the natural-order row without
// overwriting; DuplicateId when the key is there (the RecordId stays used).
Result<RecordId> insert_natural_seq(SharedOplogState& oplog, wt::WtSession& session,
                                    std::string_view db, std::string_view coll,
                                    std::string_view id_key);
Result<std::optional<RecordId>> natural_seq_lookup(wt::WtSession& session, std::string_view db,
                                                   std::string_view coll, std::string_view id_key);
// The RecordId the removed row held; none when there was no row.
Result<std::optional<RecordId>> remove_natural_seq(wt::WtSession& session, std::string_view db,
                                                   std::string_view coll, std::string_view id_key);

// Every record of the collection in ascending RecordId order; a cut frame
// ends the scan with its error (no partial list).
Result<std::vector<StoredRecord>> scan_collection_records(wt::WtSession& session,
                                                          std::string_view db,
                                                          std::string_view coll);
// The document bytes alone, same order.
Result<std::vector<core::Bytes>> scan_collection_docs(wt::WtSession& session, std::string_view db,
                                                      std::string_view coll);

// The records of the given RecordIds, in order of first occurrence; repeats
// and RecordIds without a row (an index entry may outlive its record) are
// skipped. One cursor serves every look-up.
Result<std::vector<StoredRecord>> fetch_records(wt::WtSession& session, std::string_view db,
                                                std::string_view coll,
                                                const std::vector<RecordId>& record_ids);

// The records to examine for a filter: the whole collection when forced, for
// an empty filter, or when the planner answers "scan"; otherwise the
// planner's RecordIds in order of first occurrence, repeats and vanished rows
// skipped.
Result<std::vector<StoredRecord>> candidate_records(wt::WtSession& session, std::string_view db,
                                                    std::string_view coll,
                                                    const core::Document& filter,
                                                    bool force_scan);

// Public reads of the handle; each opens and releases its own session.
Result<std::vector<core::Bytes>> scan_collection(Storage& storage, std::string_view db,
                                                 std::string_view coll);
// The sum of the collection's document lengths (frames not counted).
Result<std::int64_t> collection_data_size(Storage& storage, std::string_view db,
                                          std::string_view coll);
// (id_key, document) pairs in RecordId order; with `after`, only those whose
// id_key is bytewise greater than it (order kept, nothing sorted).
Result<std::vector<std::pair<core::Bytes, core::Bytes>>> scan_docs_after_id_key(
    Storage& storage, std::string_view db, std::string_view coll,
    std::optional<std::string_view> after);

}  // namespace orvandel::storage

// Document store operations over the rows of common/doc_rows.hpp: the natural-order
// map (which assigns RecordIds), whole-collection scans in RecordId order,
// matching scans over the records a filter may match, and the store's public
// reads.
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
//
// The handle operations described here are declared in api.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "core/bson/value.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/oplog_state.hpp"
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

// One stored row read in place: views into the cursor's buffers, valid only
// while the visit that receives them runs.
struct RowView {
  RecordId record_id = 0;
  std::string_view id_key;
  std::string_view doc;
};
// The row copied out of the cursor's buffers.
StoredRecord copy_record(const RowView& row);

// Matching scans. Each row is read on the cursor's buffers and its document
// tested against the filter there (raw_matcher.hpp, one matcher for the whole
// call); `keep` receives only the rows that match, and copies what it keeps.
//
// Failures come in the order of a pass that reads every row before matching
// any: a row that cannot be read (a WiredTiger error, a cut frame) fails the
// call wherever it lies; a document that cannot be decided (bytes that are
// not one framed BSON document, or a construct the matcher cannot evaluate)
// ends the matching, and once the remaining rows are read the call answers
// Undecided, the rows kept before it kept.
enum class ScanEnd : std::uint8_t { Complete, Undecided };

struct MatchingScan {
  const core::Document& filter;
  // Under an empty filter every row is kept untested unless this is set
  // (writes decode each document they take, so they test even then).
  bool test_under_empty_filter = false;
  // No more matching after this many matches (0: no bound).
  std::uint64_t limit = 0;
  // The records given are known to match (an exact index route): each
  // document is only checked to be one framed BSON document, so damage
  // inside it goes unnoticed.
  bool records_match = false;
};

// `record_ids`: none for the whole collection in RecordId order, otherwise
// those records in list order (callers pass each once); RecordIds without a
// row (an index entry may outlive its record) are skipped.
Result<ScanEnd> scan_matching(wt::WtSession& session, std::string_view db, std::string_view coll,
                              const std::optional<std::vector<RecordId>>& record_ids,
                              const MatchingScan& scan,
                              absl::FunctionRef<void(const RowView&)> keep);

}  // namespace orvandel::storage

/*
 * Stores and reads a collection's records through two kinds of table: the natural-order map, which
 * leads from an id_key to a RecordId, and the document table, which leads from a RecordId to the
 * framed document. Whole-collection reads go through walk_collection, while fetch_records looks up
 * single RecordIds; candidate_records chooses between the two for a filter. The functions that
 * take a Storage wrap these session functions in read_collection. A WiredTiger error is turned
 * into a StorageError and handed up, except "not found" and "duplicate key", which have meanings
 * of their own here.
 */
#include "storage/document_store.hpp"

#include <chrono>
#include <limits>
#include <unordered_set>

#include "storage/collection_reads.hpp"
#include "storage/index/candidates.hpp"
#include "storage/storage.hpp"
#include "storage/table_access.hpp"
#include "storage/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

StorageError wt_error(const wt::WtError& error) { return StorageError::from_wt(error); }

// Positions a cursor on the collection's first row; false when it has none.
Result<bool> seek_collection_start(wt::WtCursor& cursor, std::string_view db,
                                   std::string_view coll) {
  // The smallest possible RecordId makes a key that sorts at or before every row of the
  // collection, whatever RecordId its first row has.
  if (auto set = cursor.set_key_ssq(db, coll, std::numeric_limits<RecordId>::min()); !set) {
    return std::unexpected(wt_error(set.error()));
  }
  auto landed = cursor.search_near();
  if (!landed) {
    // search_near finds no neighbour at all only when the table is empty.
    if (landed.error().code == wt::kNotFound) return false;
    return std::unexpected(wt_error(landed.error()));
  }
  // A negative answer means the cursor landed on a smaller key, such as the last row of the
  // collection sorted before this one, so the wanted row is one step further. If there is no
  // further row, next() yields false and so does this function. A true result promises only a row
  // at or after the sought key, which may belong to another collection; walk_collection checks the
  // names.
  if (*landed < 0) {
    auto more = cursor.next();
    if (!more) return std::unexpected(wt_error(more.error()));
    return *more;
  }
  return true;
}

// Walks the collection's rows in RecordId order; `visit(record_id, value)`
// receives each row's framed value.
template <class Visit>
Result<void> walk_collection(wt::WtSession& session, std::string_view db, std::string_view coll,
                             Visit&& visit) {
  auto cursor = open_cursor_if_exists(session, doc_table_uri(db, coll));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  if (!*cursor) return {};
  wt::WtCursor& c = **cursor;
  auto positioned = seek_collection_start(c, db, coll);
  if (!positioned) return std::unexpected(std::move(positioned.error()));
  bool on_row = *positioned;
  while (on_row) {
    auto key = c.get_key_ssq();
    if (!key) return std::unexpected(wt_error(key.error()));
    // Keys sort by db, then coll, then RecordId, so a collection's rows lie together and the first
    // row with another name ends the walk.
    if (std::get<0>(*key) != db || std::get<1>(*key) != coll) break;
    auto value = c.get_value_u();
    if (!value) return std::unexpected(wt_error(value.error()));
    // The value is handed over, so a visitor may keep its buffer. An error from the visitor stops
    // the walk and becomes its result.
    if (auto visited = visit(std::get<2>(*key), std::move(*value)); !visited) return visited;
    auto more = c.next();
    if (!more) return std::unexpected(wt_error(more.error()));
    on_row = *more;
  }
  return {};
}

Result<StoredRecord> stored_record(RecordId record_id, std::string_view value) {
  auto parts = unframe_doc_value(value);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // The frame yields the id_key first and the document second; both are put into Bytes of the
  // record's own, so the record does not depend on `value`.
  return StoredRecord{core::Bytes(parts->first), record_id, core::Bytes(parts->second)};
}

// A cursor on the natural-order map positioned by key; found or not.
Result<bool> search_natural(wt::WtCursor& cursor, std::string_view db, std::string_view coll,
                            std::string_view id_key) {
  if (auto set = cursor.set_key_ssu(db, coll, id_key); !set) {
    return std::unexpected(wt_error(set.error()));
  }
  auto found = cursor.search();
  if (found) return true;
  // A missing key is an ordinary answer here; any other failure is passed on as an error.
  if (found.error().code == wt::kNotFound) return false;
  return std::unexpected(wt_error(found.error()));
}

// Positions `cursor` (on the natural-sequence table) at the row of `id_key`
// and reads its record id, or none when there is no row.
Result<std::optional<RecordId>> seek_natural_record(wt::WtCursor& cursor, std::string_view db,
                                                    std::string_view coll,
                                                    std::string_view id_key) {
  auto found = search_natural(cursor, db, coll, id_key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<RecordId>();
  // The cursor stays on the row after this read, which remove_natural_seq needs for its remove().
  auto record_id = cursor.get_value_q();
  if (!record_id) return std::unexpected(wt_error(record_id.error()));
  return std::optional<RecordId>(*record_id);
}

}  // namespace

core::Bytes timeseries_id_suffix(Storage& storage) {
  using namespace std::chrono;
  auto since_epoch = system_clock::now().time_since_epoch();
  // A clock set before the epoch gives a negative count, which the unsigned cast would turn into a
  // huge number; it is clamped to 0 instead.
  std::uint64_t nanos =
      since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(duration_cast<nanoseconds>(since_epoch).count());
  // Tells apart suffixes made within the same clock reading, up to 65536 of them, since only 16
  // bits are kept below.
  std::uint64_t counter = storage.record_suffix_counter.fetch_add(1);
  core::Bytes suffix;
  // The highest byte goes first, so suffixes compare bytewise in order of time: nanos 0x0102
  // becomes six zero bytes, then 01 02.
  for (int shift = 56; shift >= 0; shift -= 8) suffix.push_back(static_cast<char>(nanos >> shift));
  // A counter of 65537 (0x10001) gives 00 01, the same two bytes as a counter of 1.
  suffix.push_back(static_cast<char>((counter >> 8) & 0xFF));
  suffix.push_back(static_cast<char>(counter & 0xFF));
  return suffix;
}

Result<RecordId> insert_natural_seq(SharedOplogState& oplog, wt::WtSession& session,
                                    std::string_view db, std::string_view coll,
                                    std::string_view id_key) {
  RecordId record_id = 0;
  {
    std::scoped_lock guard(oplog.mutex);
    // The counter lives outside the transaction, so a rollback or a failed insert does not give
    // the number back. RecordIds can therefore have gaps, but none is handed out twice by this
    // counter.
    record_id = oplog.state.next_nat_seq++;
  }
  // Without overwrite=false, insert() would replace the row of an existing id_key with the new
  // RecordId, and the map would no longer lead to the document stored under the old one. With it,
  // the insert fails with kDuplicateKey.
  auto cursor = session.open_cursor(kNaturalSeqTable, "overwrite=false");
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  if (auto set = cursor->set_key_ssu(db, coll, id_key); !set) {
    return std::unexpected(wt_error(set.error()));
  }
  cursor->set_value_q(record_id);
  auto inserted = cursor->insert();
  if (!inserted) {
    if (inserted.error().code == wt::kDuplicateKey) {
      return std::unexpected(StorageError::duplicate_id());
    }
    return std::unexpected(wt_error(inserted.error()));
  }
  return record_id;
}

Result<std::optional<RecordId>> natural_seq_lookup(wt::WtSession& session, std::string_view db,
                                                   std::string_view coll,
                                                   std::string_view id_key) {
  auto cursor = session.open_cursor(kNaturalSeqTable);
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  return seek_natural_record(*cursor, db, coll, id_key);
}

Result<std::optional<RecordId>> remove_natural_seq(wt::WtSession& session, std::string_view db,
                                                   std::string_view coll,
                                                   std::string_view id_key) {
  auto cursor = session.open_cursor(kNaturalSeqTable);
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  auto record_id = seek_natural_record(*cursor, db, coll, id_key);
  // Both a failed look-up and a missing row leave nothing to remove, and the result already says
  // which it was.
  if (!record_id || !*record_id) return record_id;
  // Removes the row the look-up left the cursor on. Its RecordId was read beforehand, because the
  // caller needs it to find the document row.
  if (auto removed = cursor->remove(); !removed) {
    return std::unexpected(wt_error(removed.error()));
  }
  return record_id;
}

Result<std::vector<StoredRecord>> scan_collection_records(wt::WtSession& session,
                                                          std::string_view db,
                                                          std::string_view coll) {
  std::vector<StoredRecord> records;
  auto walked = walk_collection(session, db, coll,
                                [&](RecordId record_id, core::Bytes value) -> Result<void> {
                                  auto record = stored_record(record_id, value);
                                  if (!record) return std::unexpected(std::move(record.error()));
                                  records.push_back(std::move(*record));
                                  return {};
                                });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return records;
}

Result<std::vector<core::Bytes>> scan_collection_docs(wt::WtSession& session, std::string_view db,
                                                      std::string_view coll) {
  std::vector<core::Bytes> docs;
  auto walked = walk_collection(session, db, coll,
                                [&](RecordId, core::Bytes value) -> Result<void> {
                                  auto parts = unframe_doc_value(value);
                                  if (!parts) return std::unexpected(std::move(parts.error()));
                                  // Reuse the value's buffer for the document.
                                  std::size_t offset = value.size() - parts->second.size();
                                  // The document is the tail of the frame, so what precedes it is
                                  // the difference in size: a 120-byte value with a 100-byte
                                  // document loses its first 20 bytes. The offset is worked out
                                  // before the erase, which shifts the bytes that `parts` was
                                  // taken from.
                                  value.erase(0, offset);
                                  docs.push_back(std::move(value));
                                  return {};
                                });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return docs;
}

Result<std::vector<StoredRecord>> fetch_records(wt::WtSession& session, std::string_view db,
                                                std::string_view coll,
                                                const std::vector<RecordId>& record_ids) {
  std::vector<StoredRecord> records;
  auto cursor = open_cursor_if_exists(session, doc_table_uri(db, coll));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  if (!*cursor) return records;
  wt::WtCursor& c = **cursor;
  std::unordered_set<RecordId> seen;
  for (RecordId record_id : record_ids) {
    // The list [5, 3, 5] yields the records 5 and 3, in that order. A RecordId without a row is
    // remembered too, so its repeat costs no second search.
    if (!seen.insert(record_id).second) continue;
    // Lets go of the position left by the previous look-up before the next key is set.
    if (auto reset = c.reset(); !reset) return std::unexpected(wt_error(reset.error()));
    if (auto set = c.set_key_ssq(db, coll, record_id); !set) {
      return std::unexpected(wt_error(set.error()));
    }
    auto found = c.search();
    if (!found) {
      // An index entry may name a record that is gone.
      if (found.error().code == wt::kNotFound) continue;
      return std::unexpected(wt_error(found.error()));
    }
    auto value = c.get_value_u();
    if (!value) return std::unexpected(wt_error(value.error()));
    auto record = stored_record(record_id, *value);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

// Narrows the records to examine but does not apply the filter itself: the result may hold records
// that do not match, and the caller must still test each one.
Result<std::vector<StoredRecord>> candidate_records(wt::WtSession& session, std::string_view db,
                                                    std::string_view coll,
                                                    const core::Document& filter,
                                                    bool force_scan) {
  if (force_scan || filter.empty()) return scan_collection_records(session, db, coll);
  auto candidates = candidate_seqs(session, db, coll, filter);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  // No list and an empty list differ. No list means the planner cannot narrow the filter, so the
  // whole collection is read; an empty list goes on to fetch_records and yields no records.
  if (!*candidates) return scan_collection_records(session, db, coll);
  return fetch_records(session, db, coll, **candidates);
}

Result<std::vector<core::Bytes>> scan_collection(Storage& storage, std::string_view db,
                                                 std::string_view coll) {
  return read_collection<std::vector<core::Bytes>>(storage, db, coll, [&](wt::WtSession& session) {
    return scan_collection_docs(session, db, coll);
  });
}

Result<std::int64_t> collection_data_size(Storage& storage, std::string_view db,
                                          std::string_view coll) {
  return read_collection<std::int64_t>(storage, db, coll, [&](wt::WtSession& session) -> Result<std::int64_t> {
    // Loads every record into memory before adding up, so the cost grows with the size of the
    // collection and not just with its row count.
    auto records = scan_collection_records(session, db, coll);
    if (!records) return std::unexpected(std::move(records.error()));
    std::int64_t total = 0;
    // Only the document counts, not the id_key: documents of 40 and 60 bytes give 100.
    for (const StoredRecord& record : *records) total += static_cast<std::int64_t>(record.doc.size());
    return total;
  });
}

Result<std::vector<std::pair<core::Bytes, core::Bytes>>> scan_docs_after_id_key(
    Storage& storage, std::string_view db, std::string_view coll,
    std::optional<std::string_view> after) {
  using Pairs = std::vector<std::pair<core::Bytes, core::Bytes>>;
  return read_collection<Pairs>(storage, db, coll, [&](wt::WtSession& session) -> Result<Pairs> {
    auto records = scan_collection_records(session, db, coll);
    if (!records) return std::unexpected(std::move(records.error()));
    Pairs pairs;
    for (StoredRecord& record : *records) {
      // std::string compares as unsigned bytes, a proper prefix first.
      if (after && !(std::string_view(record.id_key) > *after)) continue;
      // `records` is local and dropped after the loop, so its buffers are moved into the pairs; a
      // record must not be read again after this.
      pairs.emplace_back(std::move(record.id_key), std::move(record.doc));
    }
    return pairs;
  });
}

}  // namespace orvandel::storage

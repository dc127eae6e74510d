#include "storage/documents/document_store.hpp"

#include <chrono>

#include "core/query/raw_matcher.hpp"
#include "storage/common/api.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/documents/collection_reads.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// The row the cursor is on, in place.
Result<RowView> current_row(const wt::WtCursor& cursor, RecordId record_id) {
  auto value = ORV_TRY(cursor.get_value_u_view());
  auto parts = ORV_TRY(unframe_doc_value(value));
  return RowView{record_id, parts.first, parts.second};
}

// Walks the collection's rows in RecordId order; `visit` receives each row in
// place. The cursor is raw: a row's key is tested as packed bytes (the two
// name columns, each a NUL-terminated string, then the RecordId), which
// spares unpacking every key of a long scan.
Result<void> walk_collection(wt::WtSession& session, std::string_view db, std::string_view coll,
                             absl::FunctionRef<void(const RowView&)> visit) {
  auto cursor = ORV_TRY(open_cursor_if_exists(session, doc_table_uri(db, coll), "raw"));
  if (!cursor) return {};
  wt::WtCursor& c = *cursor;
  std::string prefix;
  prefix.reserve(db.size() + coll.size() + 2);
  prefix.append(db).push_back('\0');
  prefix.append(coll).push_back('\0');
  auto take = [&](wt::WtCursor& at, std::string_view packed_record_id) -> Result<bool> {
    auto record_id = ORV_TRY(at.unpack_int(packed_record_id));
    auto row = ORV_TRY(current_row(at, record_id));
    visit(row);
    return true;
  };
  // The prefix alone sorts before every key it begins.
  return walk_raw_prefix(c, prefix, prefix, take);
}

// Visits the rows of the RecordIds in list order, each in place; RecordIds
// without a row are skipped. One raw cursor serves every look-up: its keys
// are the packed names, the same for all, and the packed RecordId.
Result<void> visit_records(wt::WtSession& session, std::string_view db, std::string_view coll,
                           const std::vector<RecordId>& record_ids,
                           absl::FunctionRef<void(const RowView&)> visit) {
  auto cursor = ORV_TRY(open_cursor_if_exists(session, doc_table_uri(db, coll), "raw"));
  if (!cursor || record_ids.empty()) return {};
  wt::WtCursor& c = *cursor;
  auto names = ORV_TRY(wt::WtCursor::pack_strings({db, coll}));
  std::string key = std::move(names);
  const std::size_t names_size = key.size();
  for (RecordId record_id : record_ids) {
    key.resize(names_size);
    wt::WtCursor::append_packed_int(key, record_id);
    c.set_key_raw(key);
    auto found = c.search();
    if (!found) {
      // An index entry may name a record that is gone.
      if (found.error().code == wt::kNotFound) continue;
      return std::unexpected(StorageError::from_wt(found.error()));
    }
    auto row = ORV_TRY(current_row(c, record_id));
    visit(row);
  }
  return {};
}

// One framed BSON document: at least five bytes, its declared length the
// size of the bytes, a zero last byte.
bool framed_document(std::string_view bytes) {
  if (bytes.size() < 5 || bytes.back() != '\0') return false;
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
  return length == bytes.size();
}

// A cursor on the natural-order map positioned by key; found or not.
Result<bool> search_natural(wt::WtCursor& cursor, std::string_view db, std::string_view coll,
                            std::string_view id_key) {
  ORV_TRY(cursor.set_key_ssu(db, coll, id_key));
  auto found = cursor.search();
  if (found) return true;
  if (found.error().code == wt::kNotFound) return false;
  return std::unexpected(StorageError::from_wt(found.error()));
}

// Positions `cursor` (on the natural-sequence table) at the row of `id_key`
// and reads its record id, or none when there is no row.
Result<std::optional<RecordId>> seek_natural_record(wt::WtCursor& cursor, std::string_view db,
                                                    std::string_view coll,
                                                    std::string_view id_key) {
  auto found = ORV_TRY(search_natural(cursor, db, coll, id_key));
  if (!found) return std::optional<RecordId>();
  auto record_id = ORV_TRY(cursor.get_value_q());
  return std::optional<RecordId>(record_id);
}

}  // namespace

core::Bytes timeseries_id_suffix(Storage& storage) {
  using namespace std::chrono;
  auto since_epoch = system_clock::now().time_since_epoch();
  std::uint64_t nanos =
      since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(duration_cast<nanoseconds>(since_epoch).count());
  std::uint64_t counter = storage.record_suffix_counter.fetch_add(1);
  core::Bytes suffix;
  for (int shift = 56; shift >= 0; shift -= 8) suffix.push_back(static_cast<char>(nanos >> shift));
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
    record_id = oplog.state.next_nat_seq++;
  }
  auto cursor = ORV_TRY(session.open_cursor(kNaturalSeqTable, "overwrite=false"));
  ORV_TRY(cursor.set_key_ssu(db, coll, id_key));
  cursor.set_value_q(record_id);
  auto inserted = cursor.insert();
  if (!inserted) {
    if (inserted.error().code == wt::kDuplicateKey) {
      return std::unexpected(StorageError::duplicate_id());
    }
    return std::unexpected(StorageError::from_wt(inserted.error()));
  }
  return record_id;
}

Result<std::optional<RecordId>> natural_seq_lookup(wt::WtSession& session, std::string_view db,
                                                   std::string_view coll,
                                                   std::string_view id_key) {
  auto cursor = ORV_TRY(session.open_cursor(kNaturalSeqTable));
  return seek_natural_record(cursor, db, coll, id_key);
}

Result<std::optional<RecordId>> remove_natural_seq(wt::WtSession& session, std::string_view db,
                                                   std::string_view coll,
                                                   std::string_view id_key) {
  auto cursor = ORV_TRY(session.open_cursor(kNaturalSeqTable));
  auto record_id = seek_natural_record(cursor, db, coll, id_key);
  if (!record_id || !*record_id) return record_id;
  ORV_TRY(cursor.remove());
  return record_id;
}

StoredRecord copy_record(const RowView& row) {
  return StoredRecord{core::Bytes(row.id_key), row.record_id, core::Bytes(row.doc)};
}

Result<std::vector<StoredRecord>> scan_collection_records(wt::WtSession& session,
                                                          std::string_view db,
                                                          std::string_view coll) {
  std::vector<StoredRecord> records;
  ORV_TRY(walk_collection(session, db, coll,
                          [&](const RowView& row) { records.push_back(copy_record(row)); }));
  return records;
}

Result<std::vector<core::Bytes>> scan_collection_docs(wt::WtSession& session, std::string_view db,
                                                      std::string_view coll) {
  std::vector<core::Bytes> docs;
  ORV_TRY(
      walk_collection(session, db, coll, [&](const RowView& row) { docs.emplace_back(row.doc); }));
  return docs;
}

Result<ScanEnd> scan_matching(wt::WtSession& session, std::string_view db, std::string_view coll,
                              const std::optional<std::vector<RecordId>>& record_ids,
                              const MatchingScan& scan,
                              absl::FunctionRef<void(const RowView&)> keep) {
  const bool known = scan.records_match && record_ids.has_value();
  const bool test_rows = known || scan.test_under_empty_filter || !scan.filter.empty();
  core::RawMatcher matcher(scan.filter);
  std::uint64_t matched = 0;
  bool matching = true;
  ScanEnd end = ScanEnd::Complete;
  const auto visit = [&](const RowView& row) {
    // Once matching ends the rows are still read: a row that cannot be read
    // fails the call even then.
    if (!matching) return;
    if (test_rows) {
      const core::Outcome<bool> r = !framed_document(row.doc) ? core::unsupported
                                    : known                   ? true
                                                              : matcher.matches(row.doc);
      if (r == false) return;
      if (r == core::unsupported) {
        end = ScanEnd::Undecided;
        matching = false;
        return;
      }
    }
    keep(row);
    if (scan.limit != 0 && ++matched >= scan.limit) matching = false;
  };
  ORV_TRY(record_ids ? visit_records(session, db, coll, *record_ids, visit)
                     : walk_collection(session, db, coll, visit));
  return end;
}

Result<std::vector<core::Bytes>> scan_collection(Storage& storage, std::string_view db,
                                                 std::string_view coll, MayBlockHook& may_block) {
  may_block.before_blocking();
  return read_collection<std::vector<core::Bytes>>(
      storage, db, coll, may_block, [&](wt::WtSession& session, CatalogChangeScope&) {
        return scan_collection_docs(session, db, coll);
      });
}

Result<std::int64_t> collection_data_size(Storage& storage, std::string_view db,
                                          std::string_view coll, MayBlockHook& may_block) {
  may_block.before_blocking();
  return read_collection<std::int64_t>(
      storage, db, coll, may_block,
      [&](wt::WtSession& session, CatalogChangeScope&) -> Result<std::int64_t> {
        std::int64_t total = 0;
        ORV_TRY(walk_collection(session, db, coll, [&](const RowView& row) {
          total += static_cast<std::int64_t>(row.doc.size());
        }));
        return total;
      });
}

Result<std::vector<std::pair<core::Bytes, core::Bytes>>> scan_docs_after_id_key(
    Storage& storage, std::string_view db, std::string_view coll,
    std::optional<std::string_view> after, MayBlockHook& may_block) {
  may_block.before_blocking();
  using Pairs = std::vector<std::pair<core::Bytes, core::Bytes>>;
  return read_collection<Pairs>(
      storage, db, coll, may_block,
      [&](wt::WtSession& session, CatalogChangeScope&) -> Result<Pairs> {
        Pairs pairs;
        ORV_TRY(walk_collection(session, db, coll, [&](const RowView& row) {
          // std::string_view compares as unsigned bytes, a proper prefix first.
          if (after && !(row.id_key > *after)) return;
          pairs.emplace_back(core::Bytes(row.id_key), core::Bytes(row.doc));
        }));
        return pairs;
      });
}

}  // namespace orvandel::storage

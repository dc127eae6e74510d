/*
 * Answers finds and counts in two stages: gather the documents that might match, then test each
 * against the filter. An index only narrows the first stage, and without a usable one the whole
 * collection is scanned. The oplog collection takes a separate route while the oplog is on. A
 * document the matcher cannot judge fails the whole call, so callers get no partial result.
 */
#include "storage/index/find.hpp"

#include <algorithm>

#include "core/query/raw_matcher.hpp"
#include "storage/collection_reads.hpp"
#include "storage/document_store.hpp"
#include "storage/index/candidates.hpp"
#include "storage/index/oplog_queries.hpp"
#include "storage/index/scans.hpp"
#include "storage/sessions.hpp"

namespace orvandel::storage {
namespace {

using Docs = std::vector<core::Bytes>;

// Checks the outer BSON frame only: a little-endian length in the first four bytes that counts the
// whole document, and a closing zero byte. The smallest document is five bytes, 05 00 00 00 00,
// where the length reads 5 and equals the size.
bool well_formed_frame(std::string_view bytes) {
  if (bytes.size() < 5 || bytes.back() != '\0') return false;
  std::uint32_t length = 0;
  // Starts at byte 3, the most significant one. The unsigned cast keeps a byte such as 0x80 from
  // being sign-extended and spoiling the higher bits.
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
  return length == bytes.size();
}

// Match, no match, or the QueryUnsupported that ends the call.
Result<bool> document_matches(std::string_view bytes, const core::Document& filter) {
  // A badly framed document ends the call with an error; it is not skipped as a non-match.
  if (!well_formed_frame(bytes)) return std::unexpected(StorageError::query_unsupported());
  switch (core::matches_raw(bytes, filter)) {
    case core::MatchResult::Match: return true;
    case core::MatchResult::NoMatch: return false;
    case core::MatchResult::Unsupported: break;
  }
  return std::unexpected(StorageError::query_unsupported());
}

// The hint is checked even when the rows are not to be read.
Result<Docs> read_hinted(wt::WtSession& session, std::string_view db, std::string_view coll,
                         const HintSpec& hint, bool readable) {
  auto target = resolve_hint(session, db, coll, hint);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!readable) return Docs{};
  // The hint may also resolve to something other than an index, and then the collection is scanned
  // in full.
  if (target->kind != HintTarget::Kind::Index) return scan_collection_docs(session, db, coll);
  return rids_in_index_order(session, db, coll, target->index_name, false);
}

Result<Docs> read_candidates(wt::WtSession& session, std::string_view db, std::string_view coll,
                             const core::Document& filter, bool sorted) {
  auto candidates = candidate_seqs(session, db, coll, filter);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  // No list means no index route applies, so the collection is scanned. An empty list is
  // different: the index found no candidates, and the fetch gets no ids.
  if (!*candidates) return scan_collection_docs(session, db, coll);
  std::vector<RecordId>& rids = **candidates;
  // When a sort follows, the ids go to the fetch in ascending order, not in the order the index
  // route produced them.
  if (sorted) std::sort(rids.begin(), rids.end());
  return fetch_docs_by_rids(session, db, coll, rids);
}

}  // namespace

// With the oplog off, local.oplog.rs is read like an ordinary collection.
bool is_oplog_collection(const Storage& storage, std::string_view db, std::string_view coll) {
  return db == "local" && coll == "oplog.rs" && storage.write_oplog.load();
}

Result<std::vector<core::Bytes>> find_matching_with(Storage& storage, std::string_view db,
                                                    std::string_view coll,
                                                    const core::Document& filter,
                                                    const core::Document* sort,
                                                    const HintSpec* hint) {
  if (is_oplog_collection(storage, db, coll)) return find_in_oplog(storage, filter, sort);
  // Worked out before reading, because read_candidates needs to know whether a sort follows; no
  // value means the documents are returned in the order they were read.
  const auto fields = sort_spec_fields(sort);
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  auto readable = rows_are_readable(storage, *session, db, coll);
  if (!readable) return std::unexpected(std::move(readable.error()));
  // The hinted branch comes first so that a bad hint is reported even when the rows are not
  // readable. Without a hint, unreadable rows simply give an empty result.
  auto docs = hint != nullptr ? read_hinted(*session, db, coll, *hint, *readable)
              : *readable ? read_candidates(*session, db, coll, filter, fields.has_value())
                          : Result<Docs>(Docs{});
  if (!docs) return std::unexpected(std::move(docs.error()));
  Docs kept;
  // An empty filter accepts every document, so the list is moved over whole, without the
  // per-document frame check or match.
  if (filter.empty()) {
    kept = std::move(*docs);
  } else {
    for (core::Bytes& doc : *docs) {
      auto matched = document_matches(doc, filter);
      if (!matched) return std::unexpected(std::move(matched.error()));
      if (*matched) kept.push_back(std::move(doc));
    }
  }
  if (!fields) return kept;
  return sort_documents(std::move(kept), *fields);
}

Result<std::vector<core::Bytes>> find_matching(Storage& storage, std::string_view db,
                                               std::string_view coll,
                                               const core::Document& filter) {
  return find_matching_with(storage, db, coll, filter, nullptr, nullptr);
}

Result<std::uint64_t> count_matching(Storage& storage, std::string_view db, std::string_view coll,
                                     const core::Document& filter) {
  if (is_oplog_collection(storage, db, coll)) {
    auto entries = find_in_oplog(storage, filter, nullptr);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return entries->size();
  }
  using Records = std::vector<StoredRecord>;
  // The lambda runs on the session that read_collection passes in, so this function opens none
  // itself.
  auto records = read_collection<Records>(storage, db, coll, [&](wt::WtSession& session) {
    return candidate_records(session, db, coll, filter, false);
  });
  if (!records) return std::unexpected(std::move(records.error()));
  // With no filter the number of records is the answer, and no document is examined.
  if (filter.empty()) return records->size();
  std::uint64_t count = 0;
  for (const StoredRecord& record : *records) {
    auto matched = document_matches(record.doc, filter);
    if (!matched) return std::unexpected(std::move(matched.error()));
    if (*matched) ++count;
  }
  return count;
}

}  // namespace orvandel::storage

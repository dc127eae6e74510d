/*
 * Answers finds and counts on one collection. A find first settles which records to read, from a
 * hint or from the planner, then passes them through one matching scan that collects the
 * documents, and sorts them last if asked. A count takes the same planner route but only counts
 * the matches. Both hand the oplog collection to find_in_oplog before opening a session of their
 * own.
 */
#include "storage/query/find.hpp"

#include <algorithm>

#include "storage/common/api.hpp"
#include "storage/common/catalog_cache.hpp"
#include "storage/documents/collection_reads.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/collection_catalog.hpp"
#include "storage/index/scans.hpp"
#include "storage/query/candidates.hpp"
#include "storage/query/matching.hpp"
#include "storage/query/oplog_queries.hpp"

namespace orvandel::storage {
namespace {

using Docs = std::vector<core::Bytes>;
using RecordIds = std::optional<std::vector<RecordId>>;

// The records a find reads, and whether they are known to match.
struct FindRecords {
  // nullopt means the whole collection; an empty list means no record at all.
  RecordIds record_ids;
  // May be true only if each listed record is certain to match, because the scan then relies on
  // it. False is the safe default: it costs a test per document but never changes the result.
  bool all_match = false;
};

// The records a hinted find reads: the index's, in its key order, or the
// whole collection.
Result<FindRecords> hinted_records(wt::WtSession& session, std::string_view db,
                                   std::string_view coll, const HintSpec& hint) {
  auto target = ORV_TRY(resolve_hint(session, db, coll, hint));
  // A hint that does not resolve to an index gives a default FindRecords, whose nullopt has the
  // whole collection read.
  if (target.kind != HintTarget::Kind::Index) return FindRecords{};
  auto rids = ORV_TRY(rids_in_index_order(session, db, coll, target.index_name, false));
  // The index was listed without regard to the filter, so all_match stays false and the matcher
  // tests each document.
  return FindRecords{std::move(rids)};
}

Result<FindRecords> candidate_records(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                      std::string_view db, std::string_view coll,
                                      const core::Document& filter, bool sorted,
                                      MayBlockHook& may_block) {
  auto catalog = ORV_TRY(collection_catalog(session, catalog_scope, db, coll));
  auto plan = ORV_TRY(candidate_plan(*catalog, filter));
  auto candidates = ORV_TRY(run_candidate_plan(session, db, coll, plan, may_block));
  // An index scan may list 9, 4, 7; sorting makes that 4, 7, 9, the order in which a collection
  // scan would meet the same records. Without a sort document the order of the plan is kept.
  if (candidates && sorted) std::sort(candidates->begin(), candidates->end());
  const auto* route = std::get_if<IndexScanRoute>(&plan);
  // Reordering keeps the set of records the same, so exact still holds after the sort. Only an
  // index route carries that promise; documents found by _id lookup are tested.
  return FindRecords{std::move(candidates), route != nullptr && route->exact};
}

// The call's QueryUnsupported for a document the matcher could not decide.
Result<void> decided(const Result<ScanEnd>& end) {
  // The scan may have handed over matches before it met the undecided document. Turning that end
  // into an error makes the caller drop them instead of returning a short result as if it were
  // complete.
  if (ORV_TRY(end) == ScanEnd::Undecided) return std::unexpected(StorageError::query_unsupported());
  return {};
}

}  // namespace

Result<DocumentList> find_documents(Storage& storage, std::string_view db, std::string_view coll,
                                    const core::Document& filter, const core::Document* sort,
                                    const HintSpec* hint, MayBlockHook& may_block) {
  if (is_oplog_collection(storage, db, coll)) {
    may_block.before_blocking();
    auto entries = ORV_TRY(find_in_oplog(storage, filter, sort));
    return DocumentList(entries);
  }
  // Before the transaction begins, so that the catalog held in memory may
  // serve the plan (see catalog_cache.hpp).
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_read_session(storage, may_block));
  auto readable = ORV_TRY(rows_are_readable(storage, session, db, coll));
  // Without a hint nothing is left to check, so unreadable rows give an empty result at once. With
  // one, the call goes on far enough for a bad hint to be reported.
  if (!readable && hint == nullptr) return DocumentList();
  const auto fields = sort_spec_fields(sort);
  // A hinted find reads a whole index or the whole collection.
  if (hint != nullptr) may_block.before_blocking();
  auto records = ORV_TRY(hint != nullptr ? hinted_records(session, db, coll, *hint)
                                         : candidate_records(session, catalog_scope, db, coll,
                                                             filter, fields.has_value(),
                                                             may_block));
  // A hint is checked even when the rows are not to be read.
  if (!readable) return DocumentList();
  // Sorting moves whole documents: they are kept one string each until then.
  DocumentList kept;
  Docs to_sort;
  // The candidate count is an upper limit on the matches, so one reservation is enough. For a
  // collection scan no count is known and the containers grow as needed.
  if (const RecordIds& ids = records.record_ids) {
    if (fields) {
      to_sort.reserve(ids->size());
    } else {
      kept.reserve(ids->size(), 0);
    }
  }
  MatchingScan scan{filter};
  scan.records_match = records.all_match;
  // Each match goes to just one container: to_sort when there is a sort, kept otherwise. The
  // lambda captures both by reference, and an error from the scan leaves the function before
  // either is returned.
  ORV_TRY(
      decided(scan_matching(session, db, coll, records.record_ids, scan, [&](const RowView& row) {
        if (fields) {
          to_sort.emplace_back(row.doc);
        } else {
          kept.push_back(row.doc);
        }
      })));
  if (!fields) return kept;
  auto sorted = ORV_TRY(sort_documents(std::move(to_sort), *fields));
  return DocumentList(sorted);
}

Result<std::vector<core::Bytes>> find_matching_with(Storage& storage, std::string_view db,
                                                    std::string_view coll,
                                                    const core::Document& filter,
                                                    const core::Document* sort,
                                                    const HintSpec* hint) {
  // These callers have no hook of their own, so ignore_blocking() fills the parameter.
  auto found = ORV_TRY(find_documents(storage, db, coll, filter, sort, hint, ignore_blocking()));
  return found.to_vector();
}

Result<std::vector<core::Bytes>> find_matching(Storage& storage, std::string_view db,
                                               std::string_view coll,
                                               const core::Document& filter) {
  return find_matching_with(storage, db, coll, filter, nullptr, nullptr);
}

Result<std::uint64_t> count_matching(Storage& storage, std::string_view db, std::string_view coll,
                                     const core::Document& filter, MayBlockHook& may_block) {
  if (is_oplog_collection(storage, db, coll)) {
    may_block.before_blocking();
    // The oplog route builds the list of matching entries and takes its size; no sort is passed,
    // since order cannot change a count.
    auto entries = ORV_TRY(find_in_oplog(storage, filter, nullptr));
    return entries.size();
  }
  return read_collection<std::uint64_t>(
      storage, db, coll, may_block,
      [&](wt::WtSession& session, CatalogChangeScope& catalog_scope) -> Result<std::uint64_t> {
        auto catalog = ORV_TRY(collection_catalog(session, catalog_scope, db, coll));
        // The count lives inside the callback, so it starts at zero each time the callback runs
        // and is returned only if the scan decided every document it met.
        std::uint64_t count = 0;
        ORV_TRY(decided(scan_matching_candidates(
            session, db, coll, *catalog, MatchingScan{filter}, [&](const RowView&) { ++count; },
            may_block)));
        return count;
      });
}

}  // namespace orvandel::storage

/*
 * Lets the planner name candidates for a filter, then has scan_matching test the rows behind them
 * and hand the kept ones to a callback. matching_records is the collecting form of the same path,
 * and the reported scan end travels back beside its records.
 */
#include "storage/query/matching.hpp"

#include <utility>

#include "storage/query/candidates.hpp"

namespace orvandel::storage {

Result<ScanEnd> scan_matching_candidates(wt::WtSession& session, std::string_view db,
                                         std::string_view coll, const CollectionCatalog& catalog,
                                         const MatchingScan& scan,
                                         absl::FunctionRef<void(const RowView&)> keep,
                                         MayBlockHook& may_block) {
  auto candidates = ORV_TRY(candidate_seqs(session, db, coll, catalog, scan.filter, may_block));
  return scan_matching(session, db, coll, candidates, scan, keep);
}

Result<MatchedRecords> matching_records(wt::WtSession& session, std::string_view db,
                                        std::string_view coll, const CollectionCatalog& catalog,
                                        const core::Document& filter, std::uint64_t limit,
                                        MayBlockHook& may_block) {
  MatchedRecords matched;
  // The callback sees only a view of a row, so it copies what it keeps; records land in the order
  // the scan delivers them.
  auto end = ORV_TRY(scan_matching_candidates(
      session, db, coll, catalog, MatchingScan{filter, true, limit},
      [&](const RowView& row) { matched.records.push_back(copy_record(row)); }, may_block));
  matched.end = end;
  return matched;
}

}  // namespace orvandel::storage

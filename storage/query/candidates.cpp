/*
 * Turns a filter into the RecordIds that may match it. Planning looks only at the catalog's index
 * specs and its timeseries flag; running the plan then reads the _id lookup table or one index
 * through the caller's session. Callers may take the two steps apart, to inspect the plan in
 * between, or together through candidate_seqs. The first error in either step ends the call, so a
 * partly filled list never gets out.
 */
#include "storage/query/candidates.hpp"

#include "storage/documents/document_store.hpp"

namespace orvandel::storage {
namespace {

Result<std::vector<RecordId>> run_scan(wt::WtSession& session, std::string_view db,
                                       std::string_view coll, std::string_view index,
                                       const IndexScan& scan) {
  if (const auto* key = std::get_if<KeyScan>(&scan)) {
    return scan_index_key(session, db, coll, index, key->key, key->prefix_mode);
  }
  if (const auto* range = std::get_if<RangeScan>(&scan)) {
    return scan_index_range(session, db, coll, index, range->bounds);
  }
  // Both other alternatives have returned by now. std::get throws when the variant holds something
  // else, so a new kind of IndexScan needs its own branch above this line.
  const IndexBounds& b = std::get<LeadingRangeScan>(scan).bounds;
  return scan_index_range_leading(session, db, coll, index, b.lower, b.lower_inclusive, b.upper,
                                  b.upper_inclusive);
}

}  // namespace

Result<CandidatePlan> candidate_plan(const CollectionCatalog& catalog,
                                     const core::Document& filter) {
  return plan_candidates(catalog.indexes, filter, catalog.oplog.timeseries);
}

bool is_short_plan(const CandidatePlan& plan) {
  const auto* ids = std::get_if<IdLookupRoute>(&plan);
  return ids != nullptr && ids->id_keys.size() <= kFewIdLookups;
}

Result<std::optional<std::vector<RecordId>>> run_candidate_plan(wt::WtSession& session,
                                                                std::string_view db,
                                                                std::string_view coll,
                                                                const CandidatePlan& plan,
                                                                MayBlockHook& may_block) {
  // This has to come before the first read. A plan without a candidate set also counts as not
  // short: nothing is read here for it, but the caller goes on to scan the collection.
  if (!is_short_plan(plan)) may_block.before_blocking();
  std::vector<RecordId> out;
  if (const auto* ids = std::get_if<IdLookupRoute>(&plan)) {
    for (const core::Bytes& id_key : ids->id_keys) {
      auto found = ORV_TRY(natural_seq_lookup(session, db, coll, id_key));
      // An _id without a record is skipped, so three keys may give two RecordIds. The list follows
      // the order of id_keys, which need not be RecordId order.
      if (found) out.push_back(*found);
    }
    return out;
  }
  const auto* route = std::get_if<IndexScanRoute>(&plan);
  // nullopt and an empty list are opposites: the first makes the caller read every record, the
  // second none.
  if (route == nullptr) return std::nullopt;
  for (const IndexScan& scan : route->scans) {
    auto rids = ORV_TRY(run_scan(session, db, coll, route->index_name, scan));
    // While nothing has been found, the whole result is moved in instead of copied. With scans
    // giving {}, {7, 3} and {3, 9}, the second is moved and the third appended, leaving 7, 3, 3,
    // 9; dropping repeats makes that 7, 3, 9.
    if (out.empty()) {
      out = std::move(rids);
    } else {
      out.insert(out.end(), rids.begin(), rids.end());
    }
  }
  // Scans may overlap ($in of equal keys) and a multikey record has an entry
  // per key; a lone scan of any other index lists each record once.
  if (route->multikey || route->scans.size() > 1) return first_occurrences(std::move(out));
  return out;
}

Result<std::optional<std::vector<RecordId>>> candidate_seqs(wt::WtSession& session,
                                                            std::string_view db,
                                                            std::string_view coll,
                                                            const CollectionCatalog& catalog,
                                                            const core::Document& filter,
                                                            MayBlockHook& may_block) {
  auto plan = ORV_TRY(candidate_plan(catalog, filter));
  return run_candidate_plan(session, db, coll, plan, may_block);
}

}  // namespace orvandel::storage

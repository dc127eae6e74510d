// Candidate selection: the records a filter may match. No candidate set means
// "read every record in RecordId order"; a list holds every record that
// matches (and maybe others: callers re-test each document with the matcher).
// An empty list means nothing matches.
//
// Runs in the caller's session and transaction on the collection's catalog
// as the caller read it in that transaction (index/collection_catalog.hpp),
// reads the _id lookup table and index entries afresh, writes nothing,
// takes no lock.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/may_block.hpp"
#include "storage/index/collection_catalog.hpp"
#include "storage/query/candidate_plan.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// The plan candidate selection follows for this filter on the collection
// of `catalog` (timeseries probed only for one-field filters).
Result<CandidatePlan> candidate_plan(const CollectionCatalog& catalog,
                                     const core::Document& filter);

// True for a plan of at most kFewIdLookups `_id` lookups: work short enough
// for a call to do without calling its hook (may_block.hpp).
bool is_short_plan(const CandidatePlan& plan);

// The RecordIds of a plan; none for "scan the collection". Repeats are
// dropped, first occurrence kept. The hook is called first unless the plan
// is short: every other plan scans an index or the collection.
Result<std::optional<std::vector<RecordId>>> run_candidate_plan(wt::WtSession& session,
                                                                std::string_view db,
                                                                std::string_view coll,
                                                                const CandidatePlan& plan,
                                                                MayBlockHook& may_block);

// run_candidate_plan over candidate_plan.
Result<std::optional<std::vector<RecordId>>> candidate_seqs(wt::WtSession& session,
                                                            std::string_view db,
                                                            std::string_view coll,
                                                            const CollectionCatalog& catalog,
                                                            const core::Document& filter,
                                                            MayBlockHook& may_block);

}  // namespace orvandel::storage

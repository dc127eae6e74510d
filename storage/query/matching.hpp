// The matching scans of the document store over the records the planner
// names for a filter: what find, update and delete read.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/may_block.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/collection_catalog.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// scan_matching over the planner's candidates for the filter (candidates.hpp)
// on the collection's catalog as the caller read it in the session's
// transaction, the hook called before any scan.
Result<ScanEnd> scan_matching_candidates(wt::WtSession& session, std::string_view db,
                                         std::string_view coll, const CollectionCatalog& catalog,
                                         const MatchingScan& scan,
                                         absl::FunctionRef<void(const RowView&)> keep,
                                         MayBlockHook& may_block);

// The records an update or delete takes: the candidates' matches, copied, at
// most `limit` of them (0: all), every document tested even under an empty
// filter. A write takes them in order and, unless it stops at its limit,
// answers QueryUnsupported after them when the scan ended Undecided.
struct MatchedRecords {
  std::vector<StoredRecord> records;
  ScanEnd end = ScanEnd::Complete;
};
Result<MatchedRecords> matching_records(wt::WtSession& session, std::string_view db,
                                        std::string_view coll, const CollectionCatalog& catalog,
                                        const core::Document& filter, std::uint64_t limit,
                                        MayBlockHook& may_block);

}  // namespace orvandel::storage

// Find and count (find_documents and count_matching, declared in api.hpp,
// and the forms below): the documents of one collection that match a
// filter, in the order of an optional sort document, optionally read through
// a hinted index; and their number. local.oplog.rs is answered from the oplog while the
// oplog is written (oplog_queries.hpp).
//
// Each call opens a session of its own, reads in one snapshot
// (collection_reads.hpp) and takes no lock; a find returns its whole result or an error. Matching runs on
// the stored bytes; a stored document that is not well-formed BSON, or a
// construct the matcher cannot evaluate, ends the call with QueryUnsupported.
//
// Without a hint, documents are read in RecordId order or as candidates of
// the planner; with a sort, candidates are read in RecordId order too, so the
// order of documents with equal sort values does not depend on which index
// served the filter. A hinted index is read in its key order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "storage/query/sort.hpp"

namespace orvandel::storage {

class Storage;

// The documents of find_documents (api.hpp), one string each.
Result<std::vector<core::Bytes>> find_matching_with(Storage& storage, std::string_view db,
                                                    std::string_view coll,
                                                    const core::Document& filter,
                                                    const core::Document* sort,
                                                    const HintSpec* hint);
Result<std::vector<core::Bytes>> find_matching(Storage& storage, std::string_view db,
                                               std::string_view coll,
                                               const core::Document& filter);

}  // namespace orvandel::storage

// Finds and counts on local.oplog.rs while the oplog is written: its documents
// are the oplog entries. Waits until every entry appended so far is visible,
// reads them all in sequence order, keeps those the filter matches, and
// orders them: "$natural" anywhere in the sort decides alone (a negative
// direction number gives newest first), any other usable sort sorts stably,
// and anything else keeps sequence order.
#pragma once

#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"

namespace orvandel::storage {

class Storage;

Result<std::vector<core::Bytes>> find_in_oplog(Storage& storage, const core::Document& filter,
                                               const core::Document* sort);

}  // namespace orvandel::storage

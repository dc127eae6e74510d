// The planner's answer for a filter: the RecordIds that may match, or none
// when the collection must be scanned.
//
// Until secondary indexes exist no filter can be answered from an index, so
// every filter gets "scan the collection"; callers already handle both
// answers.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/documents.hpp"
#include "storage/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

Result<std::optional<std::vector<RecordId>>> candidate_seqs(wt::WtSession& session,
                                                            std::string_view db,
                                                            std::string_view coll,
                                                            const core::Document& filter);

}  // namespace orvandel::storage

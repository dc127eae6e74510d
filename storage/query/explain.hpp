// Query plan and explain: how a filter would be answered, a collection scan or
// a scan of a named index. The plan is the one candidate selection runs
// (candidate_plan.hpp), so explain reports what a find or count does.
// explain_plan and explain_document are declared in api.hpp.
// Reads only catalogs, in a session of its own, outside any transaction,
// without a lock.
#pragma once

#include <string>
#include <string_view>

#include "storage/common/api_types.hpp"
#include "storage/query/candidate_plan.hpp"

namespace orvandel::storage {

QueryPlan query_plan_of(const CandidatePlan& plan);

}  // namespace orvandel::storage

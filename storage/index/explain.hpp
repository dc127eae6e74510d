// Query plan and explain: how a filter would be answered, a collection scan or
// a scan of a named index. The plan is the one candidate selection runs
// (candidate_plan.hpp), so explain reports what a find or count does.
// Reads only catalogs, in a session of its own, outside any transaction,
// without a lock.
#pragma once

#include <string>
#include <string_view>

#include "core/bson/value.hpp"
#include "storage/errors.hpp"
#include "storage/index/candidate_plan.hpp"

namespace orvandel::storage {

class Storage;

struct QueryPlan {
  bool collscan = true;
  std::string index_name;     // "_id_" for the implicit _id index
  core::Document key_pattern;  // {_id: 1} for the _id index
  std::string direction = "forward";
};

QueryPlan query_plan_of(const CandidatePlan& plan);

// UnsupportedId for an _id value without a sort key. A filter value that an
// index route cannot encode fails the find itself; explain reports the
// collection scan the caller then falls back to.
Result<QueryPlan> explain_plan(Storage& storage, std::string_view db, std::string_view coll,
                               const core::Document& filter);

// {kind: "COLLSCAN"} or {kind: "IXSCAN", index_name, key_pattern, direction}.
core::Document explain_document(const QueryPlan& plan);

}  // namespace orvandel::storage

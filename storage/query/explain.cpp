/*
 * Reports how a filter would be answered, by making the same plan that a find makes and
 * translating it without running it. explain_plan reads the catalog and plans, query_plan_of
 * reduces the route to a QueryPlan, and explain_document renders that as a document.
 */
#include "storage/query/explain.hpp"

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/query/candidates.hpp"

namespace orvandel::storage {

QueryPlan query_plan_of(const CandidatePlan& plan) {
  QueryPlan out;
  if (std::holds_alternative<IdLookupRoute>(plan)) {
    out.collscan = false;
    out.index_name = "_id_";
    out.key_pattern.append("_id", core::Value(std::int32_t{1}));
  } else if (const auto* route = std::get_if<IndexScanRoute>(&plan)) {
    out.collscan = false;
    out.index_name = route->index_name;
    out.key_pattern = route->key_pattern;
  }
  // A plan without a route leaves the defaults of QueryPlan untouched, which stand for a
  // collection scan.
  return out;
}

Result<QueryPlan> explain_plan(Storage& storage, std::string_view db, std::string_view coll,
                               const core::Document& filter, MayBlockHook& may_block) {
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_session(storage, may_block));
  auto catalog = ORV_TRY(collection_catalog(session, catalog_scope, db, coll));
  auto plan = candidate_plan(*catalog, filter);
  if (!plan) {
    // A filter value without a sort key is reported as the default plan instead of failing the
    // explain. Other errors, UnsupportedId among them, go to the caller.
    if (plan.error().kind() == StorageErrorKind::UnsupportedValue) return QueryPlan{};
    return std::unexpected(std::move(plan.error()));
  }
  return query_plan_of(*plan);
}

core::Document explain_document(const QueryPlan& plan) {
  core::Document out;
  // A collection scan has no index to describe, so its document holds the kind alone.
  if (plan.collscan) {
    out.append("kind", core::Value("COLLSCAN"));
    return out;
  }
  out.append("kind", core::Value("IXSCAN"));
  out.append("index_name", core::Value(plan.index_name));
  out.append("key_pattern", core::Value(plan.key_pattern));
  out.append("direction", core::Value(plan.direction));
  return out;
}

}  // namespace orvandel::storage

#include "python/methods.hpp"

#include <cstring>
#include <iterator>

namespace orvandel::py {
namespace {

// The class's method order (after the static open_with_config).
constexpr const char* kMethodOrder[] = {
    "set_enable_oplog", "set_oplog_retention_seconds", "set_oplog_max_entries", "insert_one",
    "insert", "find_by_id", "scan_collection", "replace_by_id", "delete_by_id", "find_matching",
    "find_matching_with", "explain_plan", "count_matching", "update_matching", "delete_matching",
    "create_index", "list_indexes", "drop_index", "drop_all_indexes", "prune_ttl",
    "prune_ttl_all_collections", "collection_exists", "create_collection", "drop_collection",
    "drop_database", "rename_collection", "list_collections", "list_databases",
    "get_collection_options", "set_collection_options", "collection_is_capped",
    "collection_data_size", "index_sizes", "scan_docs_after_id_key", "collection_uuid",
    "current_cluster_time", "read_oplog", "oplog_floor_seq", "oplog_tail_seq", "wait_for_oplog",
    "notify_oplog_waiters", "read_preimage", "prune_oplog", "emit_noop_heartbeat",
    "find_seq_for_ts", "add_user", "get_user", "drop_user", "list_users", "add_role", "get_role",
    "drop_role", "list_roles", "get_profile", "set_profile", "ensure_profile_collection",
};

}  // namespace

void MethodRegistry::add(const char* name, PyCFunctionWithKeywords function, const char* doc) {
  entries_.push_back({name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
                      METH_VARARGS | METH_KEYWORDS, doc});
}

void MethodRegistry::add_noargs(const char* name, PyCFunction function, const char* doc) {
  entries_.push_back({name, function, METH_NOARGS, doc});
}

std::vector<PyMethodDef> instance_methods() {
  MethodRegistry registry;
  register_document_methods(registry);
  register_write_methods(registry);
  register_collection_methods(registry);
  register_oplog_methods(registry);
  register_index_methods(registry);
  register_ttl_methods(registry);
  register_auth_methods(registry);
  std::vector<PyMethodDef> ordered;
  for (const char* name : kMethodOrder) {
    for (const PyMethodDef& def : registry.entries()) {
      if (std::strcmp(def.ml_name, name) == 0) ordered.push_back(def);
    }
  }
  return ordered;
}

}  // namespace orvandel::py

// The methods of NativeStorage: every method's function, and the one table
// that gives them to the class.
//
// A method is a function here (its body in the python/methods_<family>.cpp
// file of its family, the static open_with_config in native_storage.cpp)
// and one row of the table in methods.cpp. The row holds its name, calling
// convention and docstring, in the class's method order; a docstring that
// opens with "name($self, ...)\n--\n\n" is where Python reads the
// method's __text_signature__ from.
#pragma once

#include "python/python.hpp"

namespace orvandel::py {

// The class's method table, ending with the null row that PyType_Spec
// expects. It lives for the process.
PyMethodDef* native_storage_methods();

// The two calling conventions: arguments sorted from the positional tuple
// and the keyword dictionary (args.hpp), or none.
using KeywordsMethod = PyObject*(PyObject* self, PyObject* args, PyObject* kwargs);
using NoArgumentsMethod = PyObject*(PyObject* self, PyObject* unused);

// native_storage.cpp (static)
KeywordsMethod open_with_config;

// methods_oplog.cpp
KeywordsMethod set_enable_oplog, set_oplog_retention_seconds, set_oplog_max_entries, read_oplog,
    wait_for_oplog, read_preimage, prune_oplog, find_seq_for_ts;
NoArgumentsMethod current_cluster_time, oplog_floor_seq, oplog_tail_seq, notify_oplog_waiters,
    emit_noop_heartbeat;

// methods_documents.cpp
KeywordsMethod insert_one, find_by_id, scan_collection, replace_by_id, delete_by_id, find_matching,
    find_matching_with, explain_plan, count_matching, scan_docs_after_id_key;

// methods_writes.cpp
KeywordsMethod insert, update_matching, delete_matching;

// methods_indexes.cpp
KeywordsMethod create_index, list_indexes, drop_index, drop_all_indexes, index_sizes;

// methods_ttl.cpp
KeywordsMethod prune_ttl, prune_ttl_all_collections;

// methods_collections.cpp
KeywordsMethod collection_exists, create_collection, drop_collection, drop_database,
    rename_collection, list_collections, get_collection_options, set_collection_options,
    collection_is_capped, collection_data_size, collection_uuid;
NoArgumentsMethod list_databases;

// methods_auth.cpp
KeywordsMethod add_user, get_user, drop_user, list_users, add_role, get_role, drop_role, list_roles,
    get_profile, set_profile, ensure_profile_collection;

}  // namespace orvandel::py

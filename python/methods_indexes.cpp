// Index methods of NativeStorage: create, list, drop one or all, sizes.
#include "core/bson/codec.hpp"
#include "python/convert.hpp"
#include "python/methods.hpp"
#include "python/native_storage.hpp"
#include "storage/common/api.hpp"

namespace orvandel::py {

// Bridges index operations from Python to the storage layer. Each function hands its signature and
// a lambda to invoke, which sorts the arguments, checks the handle and takes a shared borrow
// before the lambda runs. The lambda converts the arguments, calls the storage through s.run and
// turns the answer into a Python object. A null return means a Python exception is set, which
// invoke may still replace with the storage's own refusal. The lambdas capture nothing, because
// invoke takes a plain function pointer.
const MethodSignature kCreateIndex{
    "create_index", {{"db"}, {"coll"}, {"name"}, {"key_spec_bytes"}, {"options_bytes"}}};
PyObject* create_index(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kCreateIndex, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // Extractors match the signature by position, five for five names, so a
                  // parameter added or moved in kCreateIndex must be added or moved here and in
                  // the binding below too.
                  auto args = extract_args<extract_writable_db, extract_str, extract_str, extract_bytes,
                                           extract_bytes>(a);
                  if (!args) return nullptr;
                  auto& [db, coll, name, key_bytes, options_bytes] = *args;
                  // The key pattern is decoded first.
                  auto key = read_document(key_bytes);
                  if (!key) return nullptr;
                  auto options = read_document(options_bytes);
                  if (!options) return nullptr;
                  // Both documents are decoded by now, so malformed bytes end the call before the
                  // storage is asked to do anything. A false answer is an ordinary result and
                  // reaches Python as a bool, not as an exception.
                  return convert_result(s.run(storage::create_index, db, coll, name, *key, *options),
                                        [](bool created) { return to_py_bool(created); });
                });
}

const MethodSignature kListIndexes{"list_indexes", {{"db"}, {"coll"}}};
PyObject* list_indexes(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kListIndexes, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // Listing and sizing take the plain namespace; creating and dropping go through
                  // the writable extractors. A new method that changes indexes belongs with the
                  // latter.
                  auto ns = extract_namespace(a);
                  if (!ns) return nullptr;
                  auto listed = s.run(storage::list_indexes, ns->db, ns->coll);
                  if (!listed) return raise_storage_error(listed.error());
                  // An encoding failure is the storage's Bson error, not the
                  // "BSON encode error" of the single-document results.
                  std::vector<std::string> encoded;
                  encoded.reserve(listed->size());
                  for (const core::Document& doc : *listed) {
                    // Every document is encoded into C++ strings before a Python list exists, so
                    // the first failure ends the call with no half-filled list to clean up.
                    auto bytes = core::encode_document(doc);
                    if (!bytes) {
                      return raise_storage_error(storage::StorageError::from_bson(bytes.error()));
                    }
                    encoded.push_back(std::move(*bytes));
                  }
                  return to_py_bytes_list(encoded);
                });
}

const MethodSignature kDropIndex{"drop_index", {{"db"}, {"coll"}, {"name"}}};
PyObject* drop_index(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kDropIndex, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto args = extract_args<extract_writable_db, extract_str, extract_str>(a);
                  if (!args) return nullptr;
                  auto& [db, coll, name] = *args;
                  return convert_result(s.run(storage::drop_index, db, coll, name),
                                        [](bool dropped) { return to_py_bool(dropped); });
                });
}

const MethodSignature kDropAllIndexes{"drop_all_indexes", {{"db"}, {"coll"}}};
PyObject* drop_all_indexes(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kDropAllIndexes, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto ns = extract_writable_namespace(a);
                  if (!ns) return nullptr;
                  // Unlike drop_index, which answers with a bool, this one passes back an unsigned
                  // 64-bit count.
                  return convert_result(s.run(storage::drop_all_indexes, ns->db, ns->coll),
                                        [](std::uint64_t n) { return to_py_u64(n); });
                });
}

const MethodSignature kIndexSizes{"index_sizes", {{"db"}, {"coll"}}};
PyObject* index_sizes(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kIndexSizes, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto ns = extract_namespace(a);
                  if (!ns) return nullptr;
                  // The sizes arrive as one document for the whole collection, so a single bytes
                  // object is returned rather than a list.
                  return convert_result(s.run(storage::index_sizes, ns->db, ns->coll),
                                        [](const core::Document& d) { return write_document(d); });
                });
}

}  // namespace orvandel::py

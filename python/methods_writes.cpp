// Multi-document write methods of NativeStorage: batch insert, update and
// delete of matching documents.
#include "python/convert.hpp"
#include "python/methods.hpp"
#include "python/native_storage.hpp"
#include "python/pyref.hpp"
#include "storage/common/api.hpp"

namespace orvandel::py {

// Carries batch inserts and filter-based updates and deletes from Python to the storage. Each
// lambda extracts all its arguments, decodes any BSON filter or update, and only then calls the
// storage, so bad input is refused before a write begins. Results differ in shape: insert returns
// a tuple, update an encoded document and delete a plain count. All three share the handle, so
// invoke does not shut out other ordinary calls during a write.
const MethodSignature kInsert{"insert", {{"db"}, {"coll"}, {"docs"}, {"ordered", false}}};
PyObject* insert(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kInsert, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // Only the three required arguments are extracted together; the optional fourth
                  // is handled on its own below.
                  auto args = extract_args<extract_writable_db, extract_str, extract_bytes_list>(a);
                  if (!args) return nullptr;
                  auto& [db, coll, docs] = *args;
                  // Left out: true; an explicit None is converted and refused.
                  bool ordered = true;
                  if (a.at(3) != nullptr) {
                    auto given = extract_bool(a, 3);
                    if (!given) return nullptr;
                    ordered = *given;
                  }
                  auto result = s.run(storage::insert, db, coll, docs, ordered);
                  return convert_result(std::move(result), [](storage::InsertResult r) -> PyObject* {
                    // Errors the storage reports for documents are returned as data and raise
                    // nothing. With inserted 2 and one error, Python receives (2, [error_bytes]).
                    PyRef errors(PyList_New(static_cast<Py_ssize_t>(r.errors.size())));
                    if (!errors) return nullptr;
                    for (std::size_t i = 0; i < r.errors.size(); ++i) {
                      PyObject* bytes = write_document(r.errors[i]);
                      if (bytes == nullptr) return nullptr;
                      // The list takes over the reference to bytes, so no release follows.
                      PyList_SetItem(errors.get(), static_cast<Py_ssize_t>(i), bytes);
                    }
                    PyRef count(to_py_u64(r.inserted));
                    if (!count) return nullptr;
                    // PyTuple_Pack adds its own references, so both PyRefs can drop theirs on
                    // return. Releasing them into the call would leak one reference each.
                    return PyTuple_Pack(2, count.get(), errors.get());
                  });
                });
}

const MethodSignature kUpdateMatching{
    "update_matching",
    {{"db"}, {"coll"}, {"filter_bytes"}, {"update_bytes"}, {"multi"}, {"upsert"}}};
PyObject* update_matching(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kUpdateMatching, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto args = extract_args<extract_writable_db, extract_str, extract_bytes,
                                           extract_bytes, extract_bool, extract_bool>(a);
                  if (!args) return nullptr;
                  auto& [db, coll, filter_bytes, update_bytes, multi, upsert] = *args;
                  // The filter is decoded before the update, so when both are malformed the
                  // filter's error is the one raised.
                  auto filter = read_document(filter_bytes);
                  if (!filter) return nullptr;
                  auto update = read_document(update_bytes);
                  if (!update) return nullptr;
                  auto result =
                      s.run(storage::update_matching, db, coll, *filter, *update, multi, upsert);
                  return convert_result(std::move(result), [](storage::UpdateResult r) {
                    // The result struct is first turned into a document and then encoded, so
                    // Python gets bytes and not separate fields.
                    return write_document(storage::update_result_document(r));
                  });
                });
}

const MethodSignature kDeleteMatching{"delete_matching",
                                      {{"db"}, {"coll"}, {"filter_bytes"}, {"limit"}}};
PyObject* delete_matching(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kDeleteMatching, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto args =
                      extract_args<extract_writable_db, extract_str, extract_bytes, extract_u64>(a);
                  if (!args) return nullptr;
                  auto& [db, coll, filter_bytes, limit] = *args;
                  auto filter = read_document(filter_bytes);
                  if (!filter) return nullptr;
                  // The limit has no default in the signature and is handed on unchanged; this
                  // layer gives no value of it a special meaning.
                  return convert_result(s.run(storage::delete_matching, db, coll, *filter, limit),
                                        [](std::uint64_t n) { return to_py_u64(n); });
                });
}

}  // namespace orvandel::py

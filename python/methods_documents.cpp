// Document and query methods of NativeStorage.
#include "python/convert.hpp"
#include "python/methods.hpp"
#include "python/native_storage.hpp"
#include "python/pyref.hpp"
#include "storage/common/api.hpp"

namespace orvandel::py {

const MethodSignature kInsertOne{"insert_one", {{"db"}, {"coll"}, {"doc_bytes"}}};
PyObject* insert_one(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kInsertOne, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // The extractors are listed in argument order: the first reads index 0, the
                  // second index 1, and so on. The list must have the same length and order as the
                  // names in kInsertOne. This args hides the outer tuple of the same name, which
                  // the lambda does not capture.
                  auto args = extract_args<extract_writable_db, extract_str, extract_bytes>(a);
                  if (!args) return nullptr;
                  // The names are references into args, so args has to live until run has finished
                  // with them.
                  auto& [db, coll, doc] = *args;
                  // The inserted document's id key is the answer, given back as bytes. The
                  // document itself is passed on as bytes and is not parsed in this method.
                  return convert_result(s.run(storage::insert_one, db, coll, doc),
                                        [](auto id_key) { return to_py_bytes(id_key); });
                });
}

const MethodSignature kFindById{"find_by_id", {{"db"}, {"coll"}, {"id_bytes"}}};
PyObject* find_by_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kFindById, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto args = extract_args<extract_str, extract_str, extract_bytes>(a);
                  if (!args) return nullptr;
                  auto& [db, coll, wrapper] = *args;
                  // The id arrives wrapped inside id_bytes, and the storage wants the bare value.
                  // Unwrapping comes first, so a malformed wrapper ends the call before any
                  // lookup.
                  auto id = read_id_wrapper(wrapper);
                  if (!id) return nullptr;
                  // A missing document is not an error: the empty optional becomes None.
                  return convert_result(s.run(storage::find_by_id, db, coll, *id),
                                        [](auto doc) { return to_py_optional_bytes(doc); });
                });
}

// id_bytes and new_doc_bytes are both bytes, so the type check cannot catch a caller who swaps
// them. The order here, in extract_args and in the structured binding has to stay the same.
const MethodSignature kReplaceById{"replace_by_id",
                                   {{"db"}, {"coll"}, {"id_bytes"}, {"new_doc_bytes"}}};
PyObject* replace_by_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kReplaceById, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto args =
                      extract_args<extract_writable_db, extract_str, extract_bytes, extract_bytes>(a);
                  if (!args) return nullptr;
                  auto& [db, coll, wrapper, doc] = *args;
                  // Only the id is decoded here. The new document goes to the storage as the bytes
                  // the caller gave.
                  auto id = read_id_wrapper(wrapper);
                  if (!id) return nullptr;
                  return convert_result(s.run(storage::replace_by_id, db, coll, *id, doc),
                                        [](bool replaced) { return to_py_bool(replaced); });
                });
}

const MethodSignature kDeleteById{"delete_by_id", {{"db"}, {"coll"}, {"id_bytes"}}};
PyObject* delete_by_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kDeleteById, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // Deleting takes the same wrapped id as find_by_id but reads db through
                  // extract_writable_db, since it changes data.
                  auto args = extract_args<extract_writable_db, extract_str, extract_bytes>(a);
                  if (!args) return nullptr;
                  auto& [db, coll, wrapper] = *args;
                  auto id = read_id_wrapper(wrapper);
                  if (!id) return nullptr;
                  return convert_result(s.run(storage::delete_by_id, db, coll, *id),
                                        [](bool deleted) { return to_py_bool(deleted); });
                });
}

const MethodSignature kScanCollection{"scan_collection", {{"db"}, {"coll"}}};
PyObject* scan_collection(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kScanCollection, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto ns = extract_namespace(a);
                  if (!ns) return nullptr;
                  // The whole result is built as one Python list, so the memory needed grows with
                  // the collection. scan_docs_after_id_key lets a caller start from a given key
                  // instead.
                  return convert_result(s.run(storage::scan_collection, ns->db, ns->coll),
                                        [](auto docs) { return to_py_bytes_list(docs); });
                });
}

const MethodSignature kScanDocsAfterIdKey{"scan_docs_after_id_key",
                                          {{"db"}, {"coll"}, {"after", false}}};
PyObject* scan_docs_after_id_key(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kScanDocsAfterIdKey, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto args =
                      extract_args<extract_str, extract_str, optional_arg<extract_bytes>>(a);
                  if (!args) return nullptr;
                  auto& [db, coll, after] = *args;
                  auto result = s.run(storage::scan_docs_after_id_key, db, coll, after);
                  return convert_result(std::move(result), [](auto pairs) -> PyObject* {
                    // The list is created at full length with empty slots, which must all be
                    // filled before Python code can see it. Until then the PyRef owns it. With
                    // three pairs and a failure at i = 1, dropping the list frees the pair in slot
                    // 0 and skips the two empty slots.
                    PyRef list(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
                    if (!list) return nullptr;
                    for (std::size_t i = 0; i < pairs.size(); ++i) {
                      // Builds a tuple of two bytes objects, copying the data. Each # reads a
                      // Py_ssize_t from the variable arguments, where nothing converts the type,
                      // so the casts are required. Giving the length also keeps zero bytes inside
                      // keys and documents from ending them early.
                      PyObject* pair = Py_BuildValue("(y#y#)", pairs[i].first.data(),
                                                     static_cast<Py_ssize_t>(pairs[i].first.size()),
                                                     pairs[i].second.data(),
                                                     static_cast<Py_ssize_t>(pairs[i].second.size()));
                      if (pair == nullptr) return nullptr;
                      // PyList_SetItem takes over the reference to pair, so pair needs no PyRef
                      // and must not be released here.
                      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);
                    }
                    return list.release();
                  });
                });
}

namespace {

// The db, coll and filter arguments every query method starts with.
struct QueryArgs {
  // The struct owns its strings, so it can be returned from query_args after the extracted
  // arguments are gone.
  std::string db;
  std::string coll;
  core::Document filter;
};
std::optional<QueryArgs> query_args(const SortedArgs& a) {
  auto args = extract_args<extract_str, extract_str, extract_bytes>(a);
  if (!args) return std::nullopt;
  auto& [db, coll, filter_bytes] = *args;
  // The filter is parsed here once for all query methods, so a bad filter fails the same way in
  // each and before the storage is called.
  auto filter = read_document(filter_bytes);
  if (!filter) return std::nullopt;
  // The values are moved out of args, which is a local about to end, so the strings and the
  // document are not copied again.
  return QueryArgs{std::move(db), std::move(coll), std::move(*filter)};
}

}  // namespace

const MethodSignature kFindMatching{"find_matching", {{"db"}, {"coll"}, {"filter_bytes"}}};
PyObject* find_matching(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kFindMatching, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto q = query_args(a);
                  if (!q) return nullptr;
                  // Named pointers carry the types find_documents expects. They are the same types
                  // that find_matching_with passes, and null stands for no sort and no hint, so
                  // both methods share one storage call.
                  const core::Document* no_sort = nullptr;
                  const storage::HintSpec* no_hint = nullptr;
                  return convert_result(s.run(storage::find_documents, q->db, q->coll, q->filter,
                                              no_sort, no_hint),
                                        [](const auto& docs) { return to_py_bytes_list(docs); });
                });
}

// The first three arguments are those query_args reads, so the optional ones start at index 3. New
// arguments belong at the end, or the indexes below must move with them.
const MethodSignature kFindMatchingWith{
    "find_matching_with",
    {{"db"}, {"coll"}, {"filter_bytes"}, {"sort_bytes", false}, {"hint_name", false},
     {"hint_key_spec", false}}};
PyObject* find_matching_with(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kFindMatchingWith, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto q = query_args(a);
                  if (!q) return nullptr;
                  // As with any extract_optional result, the outer optional tells whether the
                  // conversion worked and the inner one whether a value was given. All three are
                  // converted before any is used, so a hint_key_spec of the wrong type is an error
                  // even when hint_name is present.
                  auto sort_bytes = extract_optional(a, 3, extract_bytes);
                  if (!sort_bytes) return nullptr;
                  auto hint_name = extract_optional(a, 4, extract_str);
                  if (!hint_name) return nullptr;
                  auto hint_key_spec = extract_optional(a, 5, extract_bytes);
                  if (!hint_key_spec) return nullptr;
                  // An empty sort means two things, told apart by place: inside the if it is a
                  // failed parse and ends the call, after it no sort was asked for.
                  std::optional<core::Document> sort;
                  if (*sort_bytes) {
                    sort = read_document(**sort_bytes);
                    if (!sort) return nullptr;
                  }
                  std::optional<storage::HintSpec> hint;
                  // The name wins when both hints are given. For hint_name "a_1" with a
                  // hint_key_spec as well, the key spec is not even parsed, so bytes that are no
                  // valid document go unnoticed in that case.
                  if (*hint_name) {
                    hint = storage::HintSpec(std::move(**hint_name));
                  } else if (*hint_key_spec) {
                    auto key_spec = read_document(**hint_key_spec);
                    if (!key_spec) return nullptr;
                    hint = storage::HintSpec(std::move(*key_spec));
                  }
                  // The pointers refer to the local optionals sort and hint, which outlive the
                  // call to run. Null tells the storage that the option was not given.
                  return convert_result(
                      s.run(storage::find_documents, q->db, q->coll, q->filter,
                            sort ? &*sort : nullptr, hint ? &*hint : nullptr),
                      [](const auto& docs) { return to_py_bytes_list(docs); });
                });
}

const MethodSignature kExplainPlan{"explain_plan", {{"db"}, {"coll"}, {"filter_bytes"}}};
PyObject* explain_plan(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kExplainPlan, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto q = query_args(a);
                  if (!q) return nullptr;
                  // The answer is the plan chosen for the filter, not matching documents. The
                  // converter first turns the plan into a document and then writes that out for
                  // Python.
                  return convert_result(s.run(storage::explain_plan, q->db, q->coll, q->filter),
                                        [](const storage::QueryPlan& plan) {
                                          return write_document(storage::explain_document(plan));
                                        });
                });
}

const MethodSignature kCountMatching{"count_matching", {{"db"}, {"coll"}, {"filter_bytes"}}};
PyObject* count_matching(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kCountMatching, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto q = query_args(a);
                  if (!q) return nullptr;
                  // The count is made in the storage, so no documents are turned into Python
                  // objects. It stays unsigned 64-bit up to the Python integer.
                  return convert_result(s.run(storage::count_matching, q->db, q->coll, q->filter),
                                        [](std::uint64_t n) { return to_py_u64(n); });
                });
}

}  // namespace orvandel::py

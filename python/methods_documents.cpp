// Document and query methods of NativeStorage.
#include "python/convert.hpp"
#include "python/methods.hpp"
#include "python/native_storage.hpp"
#include "python/pyref.hpp"
#include "storage/document_store.hpp"

namespace orvandel::py {
namespace {

const MethodSignature kScanCollection{"scan_collection", {{"db"}, {"coll"}}};
PyObject* scan_collection(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kScanCollection, Borrow::Shared,
                [](storage::Storage& s, const SortedArgs& a) -> PyObject* {
                  auto db = extract_str(a, 0);
                  if (!db) return nullptr;
                  auto coll = extract_str(a, 1);
                  if (!coll) return nullptr;
                  return convert_result(storage::scan_collection(s, *db, *coll),
                                        [](auto docs) { return to_py_bytes_list(docs); });
                });
}

const MethodSignature kScanDocsAfterIdKey{"scan_docs_after_id_key",
                                          {{"db"}, {"coll"}, {"after", false}}};
PyObject* scan_docs_after_id_key(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kScanDocsAfterIdKey, Borrow::Shared,
                [](storage::Storage& s, const SortedArgs& a) -> PyObject* {
                  auto db = extract_str(a, 0);
                  if (!db) return nullptr;
                  auto coll = extract_str(a, 1);
                  if (!coll) return nullptr;
                  auto after = extract_optional(a, 2, extract_bytes);
                  if (!after) return nullptr;
                  auto result = storage::scan_docs_after_id_key(s, *db, *coll, *after);
                  return convert_result(std::move(result), [](auto pairs) -> PyObject* {
                    PyRef list(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
                    if (!list) return nullptr;
                    for (std::size_t i = 0; i < pairs.size(); ++i) {
                      PyObject* pair = Py_BuildValue("(y#y#)", pairs[i].first.data(),
                                                     static_cast<Py_ssize_t>(pairs[i].first.size()),
                                                     pairs[i].second.data(),
                                                     static_cast<Py_ssize_t>(pairs[i].second.size()));
                      if (pair == nullptr) return nullptr;
                      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);
                    }
                    return list.release();
                  });
                });
}

}  // namespace

void register_document_methods(MethodRegistry& registry) {
  registry.add("scan_collection", scan_collection,
               "scan_collection($self, db, coll)\n--\n\n"
               "All documents of a collection in natural (`_id`) order, as BSON bytes.");
  registry.add("scan_docs_after_id_key", scan_docs_after_id_key,
               "scan_docs_after_id_key($self, db, coll, after=None)\n--\n\n"
               "Natural-order `(id_key, doc)` byte pairs whose `id_key` is strictly\n"
               "greater than `after` (the whole collection when `after` is `None`).");
}

}  // namespace orvandel::py

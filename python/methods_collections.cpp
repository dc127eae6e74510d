// Collection and index methods of NativeStorage.
#include "python/convert.hpp"
#include "python/methods.hpp"
#include "python/native_storage.hpp"
#include "storage/document_store.hpp"

namespace orvandel::py {
namespace {

const MethodSignature kCollectionDataSize{"collection_data_size", {{"db"}, {"coll"}}};
PyObject* collection_data_size(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kCollectionDataSize, Borrow::Shared,
                [](storage::Storage& s, const SortedArgs& a) -> PyObject* {
                  auto db = extract_str(a, 0);
                  if (!db) return nullptr;
                  auto coll = extract_str(a, 1);
                  if (!coll) return nullptr;
                  return convert_result(storage::collection_data_size(s, *db, *coll),
                                        [](std::int64_t size) { return to_py_i64(size); });
                });
}

}  // namespace

void register_collection_methods(MethodRegistry& registry) {
  registry.add("collection_data_size", collection_data_size,
               "collection_data_size($self, db, coll)\n--\n\n");
}

}  // namespace orvandel::py

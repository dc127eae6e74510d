// TTL pruning methods of NativeStorage.
#include "python/convert.hpp"
#include "python/methods.hpp"
#include "python/native_storage.hpp"
#include "storage/common/api.hpp"

namespace orvandel::py {

// Prunes by TTL, either in one named collection or across all of them, and returns an unsigned
// 64-bit count. The current time comes from the caller as signed milliseconds; no clock is read
// here. Both methods need only a shared borrow from invoke.
const MethodSignature kPruneTtl{"prune_ttl", {{"db"}, {"coll"}, {"now_millis"}}};
PyObject* prune_ttl(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kPruneTtl, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // The indexes passed to the extractors follow the order in kPruneTtl: 0, 1, 2.
                  auto db = extract_writable_db(a, 0);
                  if (!db) return nullptr;
                  auto coll = extract_str(a, 1);
                  if (!coll) return nullptr;
                  auto now = extract_i64(a, 2);
                  if (!now) return nullptr;
                  return convert_result(s.run(storage::prune_ttl, *db, *coll, *now),
                                        [](std::uint64_t n) { return to_py_u64(n); });
                });
}

const MethodSignature kPruneTtlAllCollections{"prune_ttl_all_collections", {{"now_millis"}}};
PyObject* prune_ttl_all_collections(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kPruneTtlAllCollections, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // With no database name among the arguments, the writable check made by
                  // prune_ttl has no counterpart here.
                  auto now = extract_i64(a, 0);
                  if (!now) return nullptr;
                  return convert_result(s.run(storage::prune_ttl_all_collections, *now),
                                        [](std::uint64_t n) { return to_py_u64(n); });
                });
}

}  // namespace orvandel::py

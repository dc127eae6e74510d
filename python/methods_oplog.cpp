// Oplog methods and the oplog setters of NativeStorage.
#include "python/convert.hpp"
#include "python/methods.hpp"
#include "python/native_storage.hpp"

namespace orvandel::py {
namespace {

const MethodSignature kSetEnableOplog{"set_enable_oplog", {{"on"}}};
PyObject* set_enable_oplog(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kSetEnableOplog, Borrow::Exclusive,
                [](storage::Storage& s, const SortedArgs& a) -> PyObject* {
                  auto on = extract_bool(a, 0);
                  if (!on) return nullptr;
                  s.write_oplog = *on;
                  return to_py_none();
                });
}

}  // namespace

void register_oplog_methods(MethodRegistry& registry) {
  registry.add("set_enable_oplog", set_enable_oplog, "set_enable_oplog($self, on)\n--\n\n");
}

}  // namespace orvandel::py

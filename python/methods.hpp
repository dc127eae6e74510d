// The instance-method table of NativeStorage.
//
// Each method family registers its entries in its own file; the table puts
// them into the class's fixed method order. A method whose storage operation
// does not exist yet is simply not registered.
#pragma once

#include "python/python.hpp"

#include <vector>

namespace orvandel::py {

class MethodRegistry {
 public:
  void add(const char* name, PyCFunctionWithKeywords function, const char* doc);
  void add_noargs(const char* name, PyCFunction function, const char* doc);
  const std::vector<PyMethodDef>& entries() const { return entries_; }

 private:
  std::vector<PyMethodDef> entries_;
};

// One registration function per method family.
void register_oplog_methods(MethodRegistry& registry);
void register_collection_methods(MethodRegistry& registry);
void register_document_methods(MethodRegistry& registry);
void register_index_methods(MethodRegistry& registry);
void register_ttl_methods(MethodRegistry& registry);
void register_write_methods(MethodRegistry& registry);
void register_auth_methods(MethodRegistry& registry);

// Every registered instance method, in the class's method order.
std::vector<PyMethodDef> instance_methods();

}  // namespace orvandel::py

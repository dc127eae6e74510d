// Typed reads of an entry's fields: the value of the first field with the
// name when it holds the asked type, else null.
#pragma once

#include <string_view>

#include "core/bson/value.hpp"

namespace orvandel::storage {

template <class T>
const T* field_as(const core::Document& doc, std::string_view name) {
  const core::Value* value = doc.get(name);
  return value ? value->get_if<T>() : nullptr;
}

}  // namespace orvandel::storage

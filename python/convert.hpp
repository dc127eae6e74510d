// Conversion of documents and results between the storage and Python.
//
// Documents cross the boundary as BSON byte strings. Each function returns a
// new reference, or null with the Python error set.
#pragma once

#include "core/bson/value.hpp"
#include "python/errors.hpp"
#include "python/python.hpp"
#include "storage/common/api.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvandel::py {

// BSON bytes to a document; ValueError "invalid BSON document: ..." on a
// malformed one. Bytes after the declared length are ignored.
std::optional<core::Document> read_document(std::string_view bytes);
// The "v" field of an id wrapper document.
std::optional<core::Value> read_id_wrapper(std::string_view bytes);
// A document as BSON bytes; ValueError "BSON encode error: ..." on failure.
PyObject* write_document(const core::Document& document);

PyObject* to_py_bytes(std::string_view bytes);
PyObject* to_py_str(std::string_view text);
PyObject* to_py_bool(bool value);
PyObject* to_py_i64(std::int64_t value);
PyObject* to_py_u64(std::uint64_t value);
PyObject* to_py_none();
PyObject* to_py_bytes_list(const std::vector<std::string>& items);
PyObject* to_py_bytes_list(const storage::DocumentList& docs);
PyObject* to_py_str_list(const std::vector<std::string>& items);
PyObject* to_py_optional_bytes(const std::optional<std::string>& bytes);

// A storage result: its error raised through the error mapping, its value
// converted by `convert`.
template <class T, class Convert>
PyObject* convert_result(storage::Result<T>&& result, Convert convert) {
  if (!result) return raise_storage_error(result.error());
  if constexpr (std::is_void_v<T>) {
    return convert();
  } else {
    return convert(std::move(*result));
  }
}

// The common case of a storage call that returns nothing.
inline PyObject* none_result(storage::Result<void>&& result) {
  return convert_result(std::move(result), [] { return to_py_none(); });
}

}  // namespace orvandel::py

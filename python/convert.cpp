/*
 * Turns BSON byte strings into documents, and storage results into Python objects. It needs the
 * interpreter lock, since its failures set Python errors and its results are Python objects.
 * Reading goes through read_document, which the id wrapper reader falls back on, and written
 * documents end in to_py_bytes. The list converters share one template and differ only in how they
 * convert an element; one failed element fails the whole list.
 */
#include "python/convert.hpp"

#include "core/bson/codec.hpp"
#include "core/bson/lone_field.hpp"
#include "python/errors.hpp"
#include "python/pyref.hpp"

namespace orvandel::py {
namespace {

void raise_value_error(const std::string& text) { set_error(PyExc_ValueError, text); }

template <class Items, class Convert>
PyObject* to_py_list(const Items& items, Convert convert) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* element = convert(items[i]);
    // Returning here drops the list along with the elements already placed. The slots not yet
    // filled are null, which Python accepts when it frees a list.
    if (element == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), element);  // steals
  }
  return list.release();
}

}  // namespace

std::optional<core::Document> read_document(std::string_view bytes) {
  auto decoded = core::decode_document(bytes);
  if (!decoded) {
    raise_value_error("invalid BSON document: " + decoded.error().message);
    return std::nullopt;
  }
  return std::move(*decoded);
}

std::optional<core::Value> read_id_wrapper(std::string_view bytes) {
  // When this lookup yields an id, the full decode is skipped. When it yields nothing,
  // read_document decides, and sets the error for malformed bytes.
  if (auto id = core::lone_integer_field(bytes, "v")) return id;
  auto document = read_document(bytes);
  if (!document) return std::nullopt;
  if (const core::Value* v = document->get("v")) return *v;
  raise_value_error("id wrapper document missing key 'v'");
  return std::nullopt;
}

PyObject* write_document(const core::Document& document) {
  auto encoded = core::encode_document(document);
  if (!encoded) {
    raise_value_error("BSON encode error: " + encoded.error().message);
    return nullptr;
  }
  return to_py_bytes(*encoded);
}

PyObject* to_py_bytes(std::string_view bytes) {
  return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

PyObject* to_py_str(std::string_view text) {
  // Invalid UTF-8 turns into U+FFFD instead of raising, so bad bytes do not fail the call.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* to_py_bool(bool value) { return PyBool_FromLong(value ? 1 : 0); }

PyObject* to_py_i64(std::int64_t value) { return PyLong_FromLongLong(value); }

PyObject* to_py_u64(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

PyObject* to_py_none() { Py_RETURN_NONE; }

PyObject* to_py_bytes_list(const std::vector<std::string>& items) {
  return to_py_list(items, [](const std::string& s) { return to_py_bytes(s); });
}

PyObject* to_py_bytes_list(const storage::DocumentList& docs) {
  return to_py_list(docs, [](std::string_view doc) { return to_py_bytes(doc); });
}

PyObject* to_py_str_list(const std::vector<std::string>& items) {
  return to_py_list(items, [](const std::string& s) { return to_py_str(s); });
}

PyObject* to_py_optional_bytes(const std::optional<std::string>& bytes) {
  if (!bytes) return to_py_none();
  return to_py_bytes(*bytes);
}

}  // namespace orvandel::py

/*
 * Assigns the arguments of a Python call to the slots of a method signature and converts single
 * slots to C++ values. sort_arguments comes first and reports calls of the wrong shape; the
 * extractors then read its result by slot index. A failure is an empty optional with a Python
 * exception pending, which the caller has to let through to the interpreter. Type errors from the
 * extractors are reworded to carry the argument's name, whereas overflow, value and encoding
 * errors keep their own text.
 */
#include "python/args.hpp"

#include "python/errors.hpp"
#include "python/pyref.hpp"

#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace orvandel::py {
namespace {

std::string full_name(const MethodSignature& sig) {
  return std::string("NativeStorage.") + sig.name + "()";
}

// Used only to build messages, so it leaves no exception of its own behind: a failed lookup or
// encoding is cleared and gives "?".
std::string type_name(PyObject* obj) {
  PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__"));
  if (!name) {
    PyErr_Clear();
    return "?";
  }
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &len);
  if (!utf8) {
    PyErr_Clear();
    return "?";
  }
  return std::string(utf8, static_cast<std::size_t>(len));
}

void raise_missing(const MethodSignature& sig, const std::vector<const char*>& missing) {
  std::string text = full_name(sig) + " missing " + std::to_string(missing.size()) +
                     " required positional " +
                     (missing.size() == 1 ? "argument" : "arguments") + ": ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      // The names are joined as 'a' and 'b' for two, and as 'a', 'b', and 'c' for three or more.
      if (missing.size() == 2) {
        text += " and ";
      } else {
        text += ", ";
        if (i + 1 == missing.size()) text += "and ";
      }
    }
    text += "'";
    text += missing[i];
    text += "'";
  }
  set_error(PyExc_TypeError, text);
}

void raise_too_many(const MethodSignature& sig, Py_ssize_t given) {
  std::size_t required = 0;
  for (const auto& p : sig.params) required += p.required ? 1 : 0;
  std::string text = full_name(sig) + " takes ";
  // With two required parameters out of three and four values given, the text reads "takes from 2
  // to 3 positional arguments but 4 were given". The count covers positional values only, not
  // keywords.
  if (required == sig.params.size()) {
    text += std::to_string(required);
  } else {
    text += "from " + std::to_string(required) + " to " + std::to_string(sig.params.size());
  }
  text += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") +
          " given";
  set_error(PyExc_TypeError, text);
}

// Re-raises a pending TypeError as "argument '<name>': <message>"; other
// errors pass unchanged.
void wrap_argument_error(const char* name) {
  // Must be called with an exception pending, since the check reads the current error.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Fetching clears the error and hands over the references, so PyObject_Str below runs with no
  // exception set. The PyRef objects release the old error, and its traceback is dropped with it.
  PyErr_Fetch(&type, &value, &traceback);
  PyRef type_ref(type), value_ref(value), tb_ref(traceback);
  std::string message = "?";
  if (value) {
    PyRef text(PyObject_Str(value));
    if (text) {
      Py_ssize_t len = 0;
      if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &len)) {
        message.assign(utf8, static_cast<std::size_t>(len));
      }
    }
    // Discards a failure of the string conversion itself; the message is then still "?".
    PyErr_Clear();
  }
  std::string wrapped = std::string("argument '") + name + "': " + message;
  set_error(PyExc_TypeError, wrapped);
}

void raise_cannot_convert(PyObject* obj, const char* expected) {
  std::string text = fmt::format("'{}' object cannot be converted to '{}'", type_name(obj), expected);
  set_error(PyExc_TypeError, text);
}

void raise_out_of_range() {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
}

// PyNumber_Index semantics: an int, a bool or an object with __index__.
template <class T, class Convert>
std::optional<T> extract_integer(const SortedArgs& a, std::size_t i, Convert convert) {
  PyRef index(PyNumber_Index(a.at(i)));
  if (!index) {
    wrap_argument_error(a.name(i));
    return std::nullopt;
  }
  auto value = convert(index.get());
  // A number too large for the target raises OverflowError, which wrap_argument_error leaves as it
  // is; only a TypeError gains the argument's name.
  if (!value) wrap_argument_error(a.name(i));
  return value;
}

std::optional<std::string> extract_byte_sequence(PyObject* item) {
  // A str is a sequence too, so it has to be refused before the general sequence route below could
  // accept it, and an empty str would otherwise give empty bytes.
  if (PyUnicode_Check(item)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return std::nullopt;
  }
  if (PyBytes_Check(item)) {
    char* data = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(item, &data, &len) < 0) return std::nullopt;
    return std::string(data, static_cast<std::size_t>(len));
  }
  if (PyByteArray_Check(item)) {
    return std::string(PyByteArray_AsString(item), static_cast<std::size_t>(PyByteArray_Size(item)));
  }
  if (!PySequence_Check(item)) {
    raise_cannot_convert(item, "Sequence");
    return std::nullopt;
  }
  Py_ssize_t len = PySequence_Size(item);
  if (len < 0) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(len));
  // The length is read once, while __index__ may run Python code that changes the sequence. If a
  // list shrinks meanwhile, PySequence_GetItem raises IndexError and the conversion fails.
  for (Py_ssize_t k = 0; k < len; ++k) {
    PyRef element(PySequence_GetItem(item, k));
    if (!element) return std::nullopt;
    PyRef index(PyNumber_Index(element.get()));
    if (!index) return std::nullopt;
    long value = PyLong_AsLong(index.get());
    // -1 is both a possible value and the error mark, so only PyErr_Occurred tells them apart. A
    // real -1 goes on to the range check.
    if (value == -1 && PyErr_Occurred()) {
      // Replaces Python's own overflow text, so that 300 and 2**100 are reported in the same
      // words.
      if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        raise_out_of_range();
      }
      return std::nullopt;
    }
    if (value < 0 || value > 255) {
      raise_out_of_range();
      return std::nullopt;
    }
    out.push_back(static_cast<char>(value));
  }
  return out;
}

}  // namespace

std::optional<SortedArgs> sort_arguments(const MethodSignature& sig, PyObject* args,
                                         PyObject* kwargs) {
  const std::size_t n = sig.params.size();
  // A null slot means not given. The loops below fill the slots with borrowed references from the
  // tuple and the dictionary, without taking a count on them.
  std::vector<PyObject*> values(n, nullptr);
  Py_ssize_t given = args ? PyTuple_Size(args) : 0;
  // The negative error result has to be caught before the cast below, which would turn it into a
  // huge count.
  if (given < 0) return std::nullopt;
  if (static_cast<std::size_t>(given) > n) {
    raise_too_many(sig, given);
    return std::nullopt;
  }
  for (Py_ssize_t i = 0; i < given; ++i) values[i] = PyTuple_GetItem(args, i);

  if (kwargs) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        return std::nullopt;
      }
      Py_ssize_t len = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(key, &len);
      if (!utf8) return std::nullopt;
      std::string_view kw(utf8, static_cast<std::size_t>(len));
      // n, one past the last slot, stands for a name that was not found.
      std::size_t slot = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (kw == sig.params[i].name) {
          slot = i;
          break;
        }
      }
      if (slot == n) {
        std::string text = full_name(sig) + " got an unexpected keyword argument '" +
                           std::string(kw) + "'";
        set_error(PyExc_TypeError, text);
        return std::nullopt;
      }
      // The slot can only be taken by a positional value here, because a dictionary does not
      // repeat a key.
      if (values[slot] != nullptr) {
        std::string text = full_name(sig) + " got multiple values for argument '" +
                           std::string(kw) + "'";
        set_error(PyExc_TypeError, text);
        return std::nullopt;
      }
      values[slot] = value;
    }
  }

  // Checked last, once both sources are in place, so an unknown or doubled keyword is reported
  // ahead of a missing argument.
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < n; ++i) {
    if (values[i] == nullptr && sig.params[i].required) missing.push_back(sig.params[i].name);
  }
  if (!missing.empty()) {
    raise_missing(sig, missing);
    return std::nullopt;
  }
  return SortedArgs(sig, values);
}

namespace {

// The readable and the writable namespace differ only in the extractor used for the database name,
// passed here as a template argument.
template <auto ExtractDb>
std::optional<Namespace> extract_namespace_with(const SortedArgs& a) {
  auto args = extract_args<ExtractDb, extract_str>(a);
  if (!args) return std::nullopt;
  auto& [db, coll] = *args;
  return Namespace{std::move(db), std::move(coll)};
}

}  // namespace

std::optional<Namespace> extract_namespace(const SortedArgs& a) {
  return extract_namespace_with<extract_str>(a);
}

std::optional<Namespace> extract_writable_namespace(const SortedArgs& a) {
  return extract_namespace_with<extract_writable_db>(a);
}

std::optional<std::string> extract_writable_db(const SortedArgs& a, std::size_t i) {
  auto db = extract_str(a, i);
  // A failed extraction is returned as it is, with its exception already set; only a name that was
  // read and holds a dot gets the ValueError below.
  if (!db || db->find('.') == std::string::npos) return db;
  set_error(PyExc_ValueError, "database name must not contain '.': " + *db);
  return std::nullopt;
}

bool is_none(const SortedArgs& a, std::size_t i) {
  // An omitted optional argument is treated like an explicit None. For such a parameter this test
  // has to come before an extractor, since those hand the slot straight to Python calls that need
  // an object.
  return a.at(i) == nullptr || a.at(i) == Py_None;
}

std::optional<std::string_view> extract_bytes(const SortedArgs& a, std::size_t i) {
  PyObject* obj = a.at(i);
  if (!PyBytes_Check(obj)) {
    raise_cannot_convert(obj, "bytes");
    wrap_argument_error(a.name(i));
    return std::nullopt;
  }
  char* data = nullptr;
  Py_ssize_t len = 0;
  if (PyBytes_AsStringAndSize(obj, &data, &len) < 0) return std::nullopt;
  // The view points into the bytes object's own buffer, so it must not be used after that object
  // is released. Embedded zero bytes are kept, as the length is passed along.
  return std::string_view(data, static_cast<std::size_t>(len));
}

// Copies the text, unlike extract_bytes, so the result may outlive the argument.
std::optional<std::string> extract_str(const SortedArgs& a, std::size_t i) {
  PyObject* obj = a.at(i);
  if (!PyUnicode_Check(obj)) {
    raise_cannot_convert(obj, "str");
    wrap_argument_error(a.name(i));
    return std::nullopt;
  }
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &len);
  if (!utf8) return std::nullopt;  // UnicodeEncodeError passes unchanged
  return std::string(utf8, static_cast<std::size_t>(len));
}

std::optional<bool> extract_bool(const SortedArgs& a, std::size_t i) {
  PyObject* obj = a.at(i);
  // Compared by identity, so the integers 0 and 1 are not taken as booleans.
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  // NumPy's boolean scalar converts through its truth value.
  std::string name = type_name(obj);
  // The name alone is not enough: a class called "bool_" from another module fails the module
  // check and is refused.
  if (name == "bool_" || name == "bool") {
    PyRef module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__"));
    if (module && PyUnicode_Check(module.get()) &&
        PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0) {
      int truth = PyObject_IsTrue(obj);
      if (truth < 0) return std::nullopt;
      return truth != 0;
    }
    // The module lookup may have failed; its error is dropped so that the conversion error below
    // is the one raised.
    PyErr_Clear();
  }
  raise_cannot_convert(obj, "bool");
  wrap_argument_error(a.name(i));
  return std::nullopt;
}

std::optional<std::int64_t> extract_i64(const SortedArgs& a, std::size_t i) {
  return extract_integer<std::int64_t>(a, i, [](PyObject* index) -> std::optional<std::int64_t> {
    long long v = PyLong_AsLongLong(index);
    if (v == -1 && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::int64_t>(v);
  });
}

std::optional<std::uint64_t> extract_u64(const SortedArgs& a, std::size_t i) {
  return extract_integer<std::uint64_t>(a, i, [](PyObject* index) -> std::optional<std::uint64_t> {
    unsigned long long v = PyLong_AsUnsignedLongLong(index);
    // The largest 64-bit value, 2**64 - 1, equals the error mark and is valid when no exception is
    // pending. Negative numbers do raise one, an OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  });
}

std::optional<std::int32_t> extract_i32(const SortedArgs& a, std::size_t i) {
  return extract_integer<std::int32_t>(a, i, [](PyObject* index) -> std::optional<std::int32_t> {
    long long v = PyLong_AsLongLong(index);
    if (v == -1 && PyErr_Occurred()) return std::nullopt;
    // The range is tested on the wide value before narrowing: 2**31 fits a long long but is
    // refused here, while a number beyond long long has already failed above.
    if (v < INT32_MIN || v > INT32_MAX) {
      raise_out_of_range();
      return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
  });
}

std::optional<std::uint32_t> extract_u32(const SortedArgs& a, std::size_t i) {
  return extract_integer<std::uint32_t>(a, i, [](PyObject* index) -> std::optional<std::uint32_t> {
    unsigned long long v = PyLong_AsUnsignedLongLong(index);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    if (v > UINT32_MAX) {
      raise_out_of_range();
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
  });
}

std::optional<double> extract_f64(const SortedArgs& a, std::size_t i) {
  // Integers and objects with __float__ are accepted as well; an integer too large for a double
  // raises OverflowError, which stays unwrapped.
  double v = PyFloat_AsDouble(a.at(i));
  if (v == -1.0 && PyErr_Occurred()) {
    wrap_argument_error(a.name(i));
    return std::nullopt;
  }
  return v;
}

std::optional<std::vector<std::string>> extract_bytes_list(const SortedArgs& a, std::size_t i) {
  PyObject* obj = a.at(i);
  // Every use needs an exception already pending, which then gets the name of the whole argument,
  // even when a single item caused it.
  auto fail = [&]() -> std::optional<std::vector<std::string>> {
    wrap_argument_error(a.name(i));
    return std::nullopt;
  };
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return fail();
  }
  // A bytes object passes this test, but its items are integers: for b"ab" the first item is 97,
  // which extract_byte_sequence refuses as not being a sequence.
  if (!PySequence_Check(obj)) {
    raise_cannot_convert(obj, "Sequence");
    return fail();
  }
  Py_ssize_t len = PySequence_Size(obj);
  if (len < 0) return fail();
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(len));
  for (Py_ssize_t k = 0; k < len; ++k) {
    PyRef item(PySequence_GetItem(obj, k));
    if (!item) return fail();
    auto bytes = extract_byte_sequence(item.get());
    // One bad item fails the whole list, and the items converted so far are discarded.
    if (!bytes) return fail();
    out.push_back(std::move(*bytes));
  }
  return out;
}

}  // namespace orvandel::py

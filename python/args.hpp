// Argument sorting and conversion for NativeStorage methods.
//
// `sort_arguments` places a call's positional tuple and keyword dictionary
// into the method's declared parameters, raising TypeError in the wording
// Python users know from builtin methods. The `extract_*` functions convert
// one sorted argument; each returns nullopt with the Python error set, and a
// TypeError is re-raised as "argument '<name>': <message>".
#pragma once

#include "python/pyref.hpp"
#include "python/python.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace orvandel::py {

struct Parameter {
  const char* name;
  bool required = true;
};

struct MethodSignature {
  // "NativeStorage.<name>()" is used in the sorting errors.
  const char* name;
  std::vector<Parameter> params;
};

// The sorted arguments: one reference per parameter, null where an optional
// argument was left out. The references are owned for the length of the
// call, so that the bytes read in place by extract_bytes stay alive while
// the storage works without the interpreter lock, whatever other threads do
// to the caller's tuple or keyword dictionary meanwhile.
class SortedArgs {
 public:
  SortedArgs(const MethodSignature& sig, const std::vector<PyObject*>& borrowed) : sig_(&sig) {
    values_.reserve(borrowed.size());
    for (PyObject* value : borrowed) values_.push_back(PyRef::borrow(value));
  }

  PyObject* at(std::size_t i) const { return values_[i].get(); }
  const char* name(std::size_t i) const { return sig_->params[i].name; }
  std::size_t size() const { return values_.size(); }

 private:
  const MethodSignature* sig_;
  std::vector<PyRef> values_;
};

// Null-free on success; nullopt with a TypeError set on failure.
std::optional<SortedArgs> sort_arguments(const MethodSignature& sig, PyObject* args,
                                         PyObject* kwargs);

// A byte string argument, read in place for the duration of the call (a
// bytes object never changes, and the sorted arguments hold it).
std::optional<std::string_view> extract_bytes(const SortedArgs& a, std::size_t i);
// UTF-8 text of a str argument.
std::optional<std::string> extract_str(const SortedArgs& a, std::size_t i);
std::optional<bool> extract_bool(const SortedArgs& a, std::size_t i);
std::optional<std::int64_t> extract_i64(const SortedArgs& a, std::size_t i);
std::optional<std::uint64_t> extract_u64(const SortedArgs& a, std::size_t i);
std::optional<std::int32_t> extract_i32(const SortedArgs& a, std::size_t i);
std::optional<std::uint32_t> extract_u32(const SortedArgs& a, std::size_t i);
std::optional<double> extract_f64(const SortedArgs& a, std::size_t i);
// Any non-str sequence of non-str sequences of integers 0..255, copied.
std::optional<std::vector<std::string>> extract_bytes_list(const SortedArgs& a, std::size_t i);

// The (db, coll) pair most methods take as their first two arguments.
struct Namespace {
  std::string db;
  std::string coll;
};
std::optional<Namespace> extract_namespace(const SortedArgs& a);

// The database name of a method that creates a collection or writes: a name
// holding a '.' is refused with ValueError "database name must not contain
// '.': <name>", since an oplog namespace is split at its first dot and such
// a name would be read back as another database. Reads, listings and
// drop_database take any name, so that a home holding one can be read and
// cleaned.
std::optional<std::string> extract_writable_db(const SortedArgs& a, std::size_t i);
// extract_namespace for those methods.
std::optional<Namespace> extract_writable_namespace(const SortedArgs& a);

// True when the argument is absent or None (the optional kinds).
bool is_none(const SortedArgs& a, std::size_t i);

// Converts an optional argument: nullopt-of-nullopt means failure.
template <class Extract>
auto extract_optional(const SortedArgs& a, std::size_t i, Extract extract)
    -> std::optional<std::optional<typename decltype(extract(a, i))::value_type>> {
  using T = typename decltype(extract(a, i))::value_type;
  if (is_none(a, i)) return std::optional<T>{};
  auto v = extract(a, i);
  if (!v) return std::nullopt;
  return std::optional<T>{std::move(*v)};
}

// `extract_optional` as an extractor of its own, for `extract_args`.
template <auto Extract>
auto optional_arg(const SortedArgs& a, std::size_t i) {
  return extract_optional(a, i, Extract);
}

// Converts arguments 0, 1, ... with one extractor each, in order, stopping at
// the first failure (so the error names the first bad argument):
//   auto args = extract_args<extract_str, extract_str, extract_bytes>(a);
//   if (!args) return nullptr;
//   auto& [db, coll, doc] = *args;
template <auto... Extract>
auto extract_args(const SortedArgs& a) {
  using Tuple = std::tuple<typename decltype(Extract(a, 0))::value_type...>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> std::optional<Tuple> {
    std::tuple<decltype(Extract(a, 0))...> parts;
    const bool converted = (... && (std::get<I>(parts) = Extract(a, I)).has_value());
    if (!converted) return std::nullopt;
    return Tuple(std::move(*std::get<I>(parts))...);
  }(std::index_sequence_for<decltype(Extract)...>{});
}

}  // namespace orvandel::py

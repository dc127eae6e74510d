// User, role and profiler methods of NativeStorage. Records cross the
// boundary as the bytes the server gave; only the profiler settings are
// a document the storage builds.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "python/convert.hpp"
#include "python/methods.hpp"
#include "python/native_storage.hpp"
#include "storage/common/api.hpp"

namespace orvandel::py {

namespace {

using RecordPut = storage::Result<bool> (*)(storage::Storage&, std::string_view, std::string_view,
                                            std::string_view, bool, storage::MayBlockHook&);
using RecordGet = storage::Result<std::optional<core::Bytes>> (*)(storage::Storage&,
                                                                  std::string_view,
                                                                  std::string_view,
                                                                  storage::MayBlockHook&);
using RecordDrop = storage::Result<bool> (*)(storage::Storage&, std::string_view, std::string_view,
                                             storage::MayBlockHook&);
using RecordList = storage::Result<std::vector<core::Bytes>> (*)(storage::Storage&,
                                                                 std::optional<std::string_view>,
                                                                 std::uint64_t, std::uint64_t,
                                                                 storage::MayBlockHook&);

// Typed as 64-bit unsigned because extract_or_default deduces its result type from the fallback: a
// plain 0 would make it an optional int instead of the type the list operations take.
inline constexpr std::uint64_t kDefaultListSkip = 0;
inline constexpr std::uint64_t kDefaultListLimit = 100;

// An integer argument that takes its default only when it was left out; an
// explicit None is converted like any other value (and refused).
template <class Extract, class T>
auto extract_or_default(const SortedArgs& a, std::size_t i, Extract extract, T fallback)
    -> std::optional<T> {
  // A null slot means the caller passed nothing at this position, so the fallback is returned
  // without calling the extractor. An empty optional can therefore only come from a failed
  // extraction, which is why callers may treat it as an error and return null. Calling list_users
  // with only db gives skip 0 and limit 100.
  if (a.at(i) == nullptr) return fallback;
  return extract(a, i);
}

// (db, name, record, replace) -> bool
template <RecordPut Operation>
PyObject* put_record(StorageCall& s, const SortedArgs& a) {
  // The indexes follow the order of the names in the method's signature, which is the same for
  // add_user and add_role: db, name, record, replace. Extraction stops at the first bad argument,
  // so its error is the one the caller sees and the storage is not called.
  auto db = extract_writable_db(a, 0);
  if (!db) return nullptr;
  auto name = extract_str(a, 1);
  if (!name) return nullptr;
  auto record = extract_bytes(a, 2);
  if (!record) return nullptr;
  auto replace = extract_bool(a, 3);
  if (!replace) return nullptr;
  // Operation also takes the storage as its first parameter and a MayBlockHook as its last. Only
  // the arguments between them are passed here; run supplies the other two. The order must match
  // RecordPut.
  return convert_result(s.run(Operation, *db, *name, *record, *replace),
                        [](bool stored) { return to_py_bool(stored); });
}

// (db, name) -> bytes or None
template <RecordGet Operation>
PyObject* get_record(StorageCall& s, const SortedArgs& a) {
  // A lookup reads db with the plain string extractor, while put_record and drop_record use
  // extract_writable_db because they change records.
  auto db = extract_str(a, 0);
  if (!db) return nullptr;
  auto name = extract_str(a, 1);
  if (!name) return nullptr;
  return convert_result(s.run(Operation, *db, *name),
                        [](const std::optional<core::Bytes>& record) {
                          // A record that does not exist is an ordinary answer here: the empty
                          // optional becomes None and raises nothing.
                          return to_py_optional_bytes(record);
                        });
}

// (db, name) -> bool
template <RecordDrop Operation>
PyObject* drop_record(StorageCall& s, const SortedArgs& a) {
  // The db check comes before the name is read, so a db that is refused for writing is reported
  // even when the name is bad too.
  auto db = extract_writable_db(a, 0);
  if (!db) return nullptr;
  auto name = extract_str(a, 1);
  if (!name) return nullptr;
  return convert_result(s.run(Operation, *db, *name),
                        [](bool dropped) { return to_py_bool(dropped); });
}

// (db=None, skip=0, limit=100) -> list of bytes
template <RecordList Operation>
PyObject* list_records(StorageCall& s, const SortedArgs& a) {
  // The result is an optional inside an optional. The outer one is empty when the conversion
  // failed, the inner one when no db was given. Testing only the outer one here keeps a missing
  // filter from being taken for an error.
  auto db = extract_optional(a, 0, extract_str);
  if (!db) return nullptr;
  auto skip = extract_or_default(a, 1, extract_u64, kDefaultListSkip);
  if (!skip) return nullptr;
  auto limit = extract_or_default(a, 2, extract_u64, kDefaultListLimit);
  if (!limit) return nullptr;
  // The filter is a view of the string that db holds, so db has to stay in scope until run
  // returns. Left empty, it tells the operation that no database was named.
  std::optional<std::string_view> filter;
  if (*db) filter = **db;
  return convert_result(s.run(Operation, filter, *skip, *limit),
                        [](const std::vector<core::Bytes>& records) {
                          return to_py_bytes_list(records);
                        });
}

}  // namespace

// The names are the keywords Python callers may use, and their positions are the indexes
// put_record reads. Reordering them without changing put_record would swap arguments silently
// where the types agree, such as db and username.
const MethodSignature kAddUser{"add_user", {{"db"}, {"username"}, {"record"}, {"replace"}}};
PyObject* add_user(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kAddUser, Borrow::Shared, put_record<storage::add_user>);
}

const MethodSignature kGetUser{"get_user", {{"db"}, {"username"}}};
PyObject* get_user(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kGetUser, Borrow::Shared, get_record<storage::get_user>);
}

const MethodSignature kDropUser{"drop_user", {{"db"}, {"username"}}};
PyObject* drop_user(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kDropUser, Borrow::Shared, drop_record<storage::drop_user>);
}

// The false flag marks an argument that may be left out. Each one so marked needs a reader that
// copes with a missing value, as list_records has for all three.
const MethodSignature kListUsers{"list_users", {{"db", false}, {"skip", false}, {"limit", false}}};
PyObject* list_users(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kListUsers, Borrow::Shared, list_records<storage::list_users>);
}

// The second keyword is name here and username for users; put_record works by position, so one
// template serves both.
const MethodSignature kAddRole{"add_role", {{"db"}, {"name"}, {"record"}, {"replace"}}};
PyObject* add_role(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kAddRole, Borrow::Shared, put_record<storage::add_role>);
}

const MethodSignature kGetRole{"get_role", {{"db"}, {"name"}}};
PyObject* get_role(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kGetRole, Borrow::Shared, get_record<storage::get_role>);
}

const MethodSignature kDropRole{"drop_role", {{"db"}, {"name"}}};
PyObject* drop_role(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kDropRole, Borrow::Shared, drop_record<storage::drop_role>);
}

const MethodSignature kListRoles{"list_roles", {{"db", false}, {"skip", false}, {"limit", false}}};
PyObject* list_roles(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kListRoles, Borrow::Shared, list_records<storage::list_roles>);
}

// The settings come back as a document, not as stored bytes, so the converter passes them through
// write_document to build the Python result.
const MethodSignature kGetProfile{"get_profile", {{"db"}}};
PyObject* get_profile(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kGetProfile, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto db = extract_str(a, 0);
                  if (!db) return nullptr;
                  return convert_result(s.run(storage::get_profile, *db),
                                        [](const core::Document& settings) {
                                          return write_document(settings);
                                        });
                });
}

// All four arguments are required: a caller who wants to change only the level must still pass
// slowms and sample_rate.
const MethodSignature kSetProfile{"set_profile",
                                  {{"db"}, {"level"}, {"slowms"}, {"sample_rate"}}};
PyObject* set_profile(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kSetProfile, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto db = extract_writable_db(a, 0);
                  if (!db) return nullptr;
                  // Only the conversion to a number is done here. The values go to
                  // storage::set_profile unchanged, so any rule about their ranges has to be kept
                  // there.
                  auto level = extract_i32(a, 1);
                  if (!level) return nullptr;
                  auto slowms = extract_i32(a, 2);
                  if (!slowms) return nullptr;
                  auto sample_rate = extract_f64(a, 3);
                  if (!sample_rate) return nullptr;
                  return none_result(s.run(storage::set_profile, *db, *level, *slowms, *sample_rate));
                });
}

const MethodSignature kEnsureProfileCollection{"ensure_profile_collection",
                                               {{"db"}, {"size_bytes", false}}};
PyObject* ensure_profile_collection(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kEnsureProfileCollection, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto db = extract_writable_db(a, 0);
                  if (!db) return nullptr;
                  // The fallback's type sets the type of size, so the storage constant has to stay
                  // compatible with what extract_i64 returns. An explicit None for size_bytes does
                  // not select the default; it goes to extract_i64.
                  auto size = extract_or_default(a, 1, extract_i64,
                                                 storage::kDefaultProfileCollectionBytes);
                  if (!size) return nullptr;
                  return none_result(s.run(storage::ensure_profile_collection, *db, *size));
                });
}

}  // namespace orvandel::py

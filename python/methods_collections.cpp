// Collection and index methods of NativeStorage.
#include "python/convert.hpp"
#include "python/methods.hpp"
#include "python/native_storage.hpp"
#include "python/pyref.hpp"
#include "storage/common/api.hpp"

namespace orvandel::py {

namespace {

// Takes the result as an rvalue and moves it on, so a caller hands over a temporary straight from
// run and must not use a named result afterwards.
PyObject* bool_result(storage::Result<bool>&& result) {
  return convert_result(std::move(result), [](bool value) { return to_py_bool(value); });
}

// A method over (db, coll) that answers a flag; `Extract` reads the pair.
template <storage::Result<bool> (*Operation)(storage::Storage&, std::string_view, std::string_view,
                                             storage::MayBlockHook&),
          auto Extract = extract_namespace>
PyObject* namespace_flag(StorageCall& s, const SortedArgs& a) {
  // Extract reads db and coll together from positions 0 and 1, so a method built on this template
  // must have those as its first two arguments. Methods that only read keep the default extractor;
  // create and drop name extract_writable_namespace instead.
  auto ns = Extract(a);
  if (!ns) return nullptr;
  return bool_result(s.run(Operation, ns->db, ns->coll));
}

}  // namespace

// Uses the default extractor, since asking whether a collection exists changes nothing.
const MethodSignature kCollectionExists{"collection_exists", {{"db"}, {"coll"}}};
PyObject* collection_exists(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kCollectionExists, Borrow::Shared,
                namespace_flag<storage::collection_exists>);
}

// The second template argument swaps in the extractor for writes. Leaving it out would still
// compile, and the method would then take its namespace through the extractor meant for reads.
const MethodSignature kCreateCollection{"create_collection", {{"db"}, {"coll"}}};
PyObject* create_collection(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kCreateCollection, Borrow::Shared,
                namespace_flag<storage::create_collection, extract_writable_namespace>);
}

const MethodSignature kDropCollection{"drop_collection", {{"db"}, {"coll"}}};
PyObject* drop_collection(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kDropCollection, Borrow::Shared,
                namespace_flag<storage::drop_collection, extract_writable_namespace>);
}

const MethodSignature kDropDatabase{"drop_database", {{"db"}}};
PyObject* drop_database(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kDropDatabase, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto db = extract_str(a, 0);
                  if (!db) return nullptr;
                  return none_result(s.run(storage::drop_database, *db));
                });
}

namespace {

// (ok, message): the message a str, or None on success.
PyObject* rename_outcome(const storage::RenameOutcome& outcome) {
  // Each new object is held by a PyRef at once, so a later failure drops the ones already made on
  // the way out. For example, if the tuple cannot be allocated, both ok and message are released
  // by their destructors.
  PyRef ok(to_py_bool(outcome.first));
  if (!ok) return nullptr;
  // An outcome of (true, no text) becomes (True, None), and (false, "x") becomes (False, "x"). A
  // rename that was turned down this way reaches Python as a return value, so the caller has to
  // look at the first item.
  PyRef message(outcome.second ? to_py_str(*outcome.second) : to_py_none());
  if (!message) return nullptr;
  PyRef tuple(PyTuple_New(2));
  if (!tuple) return nullptr;
  // PyTuple_SetItem takes the references over.
  PyTuple_SetItem(tuple.get(), 0, ok.release());
  // release() gives up ownership before the call, because the tuple now owns the item. Passing
  // get() instead would have both the tuple and the PyRef drop the same reference.
  PyTuple_SetItem(tuple.get(), 1, message.release());
  return tuple.release();
}

}  // namespace

// The five arguments are all required, drop_target included, so the caller has to say whether an
// existing target may go.
const MethodSignature kRenameCollection{
    "rename_collection", {{"src_db"}, {"src_coll"}, {"dst_db"}, {"dst_coll"}, {"drop_target"}}};
PyObject* rename_collection(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kRenameCollection, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // A rename changes both databases, so source and destination each go through
                  // extract_writable_db. The collection names are read as plain strings.
                  auto src_db = extract_writable_db(a, 0);
                  if (!src_db) return nullptr;
                  auto src_coll = extract_str(a, 1);
                  if (!src_coll) return nullptr;
                  auto dst_db = extract_writable_db(a, 2);
                  if (!dst_db) return nullptr;
                  auto dst_coll = extract_str(a, 3);
                  if (!dst_coll) return nullptr;
                  auto drop_target = extract_bool(a, 4);
                  if (!drop_target) return nullptr;
                  // The pair (ok, message) is the operation's successful value. rename_outcome is
                  // passed as the converter, so it sees just that value and may itself fail by
                  // returning null.
                  return convert_result(
                      s.run(storage::rename_collection, *src_db, *src_coll, *dst_db, *dst_coll,
                                                 *drop_target),
                      rename_outcome);
                });
}

const MethodSignature kCollectionIsCapped{"collection_is_capped", {{"db"}, {"coll"}}};
PyObject* collection_is_capped(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kCollectionIsCapped, Borrow::Shared,
                namespace_flag<storage::collection_is_capped>);
}

const MethodSignature kListCollections{"list_collections", {{"db"}}};
PyObject* list_collections(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kListCollections, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto db = extract_str(a, 0);
                  if (!db) return nullptr;
                  // The converter takes auto, so it follows whatever string list type the storage
                  // returns as long as to_py_str_list accepts it.
                  return convert_result(s.run(storage::list_collections, *db),
                                        [](auto names) { return to_py_str_list(names); });
                });
}

// The empty list of names declares a method without arguments, which lets it go through the same
// invoke path as the others.
const MethodSignature kListDatabases{"list_databases", {}};
PyObject* list_databases(PyObject* self, PyObject*) {
  // A method with the no-arguments convention gets no tuple or dictionary from Python, so null is
  // passed for both. The unused second parameter must stay, because the method table calls the
  // function with two arguments.
  return invoke(self, nullptr, nullptr, kListDatabases, Borrow::Shared,
                [](StorageCall& s, const SortedArgs&) -> PyObject* {
                  return convert_result(s.run(storage::list_databases),
                                        [](auto names) { return to_py_str_list(names); });
                });
}

const MethodSignature kGetCollectionOptions{"get_collection_options", {{"db"}, {"coll"}}};
PyObject* get_collection_options(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kGetCollectionOptions, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto ns = extract_namespace(a);
                  if (!ns) return nullptr;
                  // The options are a document, turned into the Python result by write_document.
                  // set_collection_options takes the opposite way, from bytes through
                  // read_document.
                  return convert_result(s.run(storage::get_collection_options, ns->db, ns->coll),
                                        [](const core::Document& options) { return write_document(options); });
                });
}

const MethodSignature kSetCollectionOptions{"set_collection_options", {{"db"}, {"coll"}, {"opts_bytes"}}};
PyObject* set_collection_options(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kSetCollectionOptions, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // The first two arguments are read as one namespace, so opts_bytes is at index
                  // 2, not 1.
                  auto ns = extract_writable_namespace(a);
                  if (!ns) return nullptr;
                  auto bytes = extract_bytes(a, 2);
                  if (!bytes) return nullptr;
                  // The bytes are parsed before run is called, so input that is not a readable
                  // document fails here and leaves the stored options as they were.
                  auto options = read_document(*bytes);
                  if (!options) return nullptr;
                  // The operation has no value to report, so success is None and none_result takes
                  // the place of a converter.
                  return none_result(s.run(storage::set_collection_options, ns->db, ns->coll, *options));
                });
}

const MethodSignature kCollectionDataSize{"collection_data_size", {{"db"}, {"coll"}}};
PyObject* collection_data_size(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kCollectionDataSize, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto ns = extract_namespace(a);
                  if (!ns) return nullptr;
                  // The size is signed 64-bit from the storage to Python, so a collection larger
                  // than 4 GiB is not cut short on the way.
                  return convert_result(s.run(storage::collection_data_size, ns->db, ns->coll),
                                        [](std::int64_t size) { return to_py_i64(size); });
                });
}

const MethodSignature kCollectionUuid{"collection_uuid", {{"db"}, {"coll"}}};
PyObject* collection_uuid(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kCollectionUuid, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto ns = extract_writable_namespace(a);
                  if (!ns) return nullptr;
                  // The identifier is returned as raw bytes, not as text or a uuid object; the
                  // Python caller does any further conversion.
                  return convert_result(s.run(storage::collection_uuid, ns->db, ns->coll),
                                        [](const core::Bytes& uuid) { return to_py_bytes(uuid); });
                });
}

}  // namespace orvandel::py

// Oplog methods and the oplog setters of NativeStorage.
#include "python/convert.hpp"
#include "python/methods.hpp"
#include "python/native_storage.hpp"
#include "python/pyref.hpp"
#include "storage/common/api.hpp"

namespace orvandel::py {

namespace {

// Gives Python access to the oplog: its cluster time, entries, sequence bounds, pre-images,
// pruning, waiting and settings. Every method runs through invoke, and the kind of borrow it names
// is what separates the groups: ordinary calls share the handle, the wait shares it as a blocking
// borrow, and the three setters at the end need it exclusively. Methods that answer with a
// sequence number convert it here, as a signed 64-bit value, so they all report results and errors
// alike. Methods without arguments pass null for both args and kwargs, along with an empty
// signature.
PyObject* seq_result(storage::Result<std::int64_t>&& result) {
  return convert_result(std::move(result), [](std::int64_t seq) { return to_py_i64(seq); });
}

}  // namespace

const MethodSignature kCurrentClusterTime{"current_cluster_time", {}};
PyObject* current_cluster_time(PyObject* self, PyObject*) {
  return invoke(self, nullptr, nullptr, kCurrentClusterTime, Borrow::Shared,
                [](StorageCall& s, const SortedArgs&) -> PyObject* {
                  return convert_result(s.run(storage::current_cluster_time),
                                        [](storage::ClusterTime t) {
                                          // Py_BuildValue is variadic and reads exactly an
                                          // unsigned long for each k, so the casts are required.
                                          // The result is a tuple: secs 100 and inc 3 give (100,
                                          // 3), the same two parts that find_seq_for_ts accepts.
                                          return Py_BuildValue("(kk)", static_cast<unsigned long>(t.secs),
                                                               static_cast<unsigned long>(t.inc));
                                        });
                });
}

const MethodSignature kReadOplog{"read_oplog", {{"start_seq"}, {"limit"}}};
PyObject* read_oplog(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kReadOplog, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // The start is signed, like every sequence number here, while the limit is
                  // unsigned. Each value is checked before the next is extracted, so the first bad
                  // argument is the one reported.
                  auto start = extract_i64(a, 0);
                  if (!start) return nullptr;
                  auto limit = extract_u64(a, 1);
                  if (!limit) return nullptr;
                  return convert_result(
                      s.run(storage::read_oplog, *start, *limit), [](storage::OplogRead entries) -> PyObject* {
                        // PyList_New leaves every slot null, so the loop has to fill all of them
                        // before the list is released to Python. An empty read skips the loop and
                        // gives an empty list.
                        PyRef list(PyList_New(static_cast<Py_ssize_t>(entries.size())));
                        if (!list) return nullptr;
                        for (std::size_t i = 0; i < entries.size(); ++i) {
                          // L takes a long long and y# a pointer with a Py_ssize_t length, hence
                          // the casts. The bytes are copied into the new Python object, so the
                          // pair does not depend on entries after this call. An entry with
                          // sequence 7 becomes (7, b'...').
                          PyObject* pair = Py_BuildValue(
                              "(Ly#)", static_cast<long long>(entries[i].first), entries[i].second.data(),
                              static_cast<Py_ssize_t>(entries[i].second.size()));
                          // On failure the PyRef drops the list together with the pairs already
                          // stored; the slots still null do no harm.
                          if (pair == nullptr) return nullptr;
                          // PyList_SetItem takes over the reference to pair, so it must not be
                          // released here as well.
                          PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);
                        }
                        return list.release();
                      });
                });
}

const MethodSignature kOplogFloorSeq{"oplog_floor_seq", {}};
PyObject* oplog_floor_seq(PyObject* self, PyObject*) {
  return invoke(self, nullptr, nullptr, kOplogFloorSeq, Borrow::Shared,
                [](StorageCall& s, const SortedArgs&) { return seq_result(s.run(storage::oplog_floor_seq)); });
}

const MethodSignature kOplogTailSeq{"oplog_tail_seq", {}};
PyObject* oplog_tail_seq(PyObject* self, PyObject*) {
  return invoke(self, nullptr, nullptr, kOplogTailSeq, Borrow::Shared,
                [](StorageCall& s, const SortedArgs&) { return seq_result(s.run(storage::oplog_tail_seq)); });
}

const MethodSignature kWaitForOplog{"wait_for_oplog", {{"after_seq"}, {"timeout_ms"}}};
PyObject* wait_for_oplog(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The wait may last as long as the caller asked: its borrow is a blocking
  // one, which setters do not wait for.
  return invoke(self, args, kwargs, kWaitForOplog, Borrow::SharedBlocking,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto after = extract_i64(a, 0);
                  if (!after) return nullptr;
                  auto timeout = extract_u64(a, 1);
                  if (!timeout) return nullptr;
                  // The sequence number comes back through the same conversion as the floor and
                  // the tail. The blocking borrow is held until this returns, since invoke gives
                  // it back only after the lambda ends.
                  return seq_result(s.run(storage::wait_for_oplog, *after, *timeout));
                });
}

const MethodSignature kNotifyOplogWaiters{"notify_oplog_waiters", {}};
PyObject* notify_oplog_waiters(PyObject* self, PyObject*) {
  // A shared borrow is enough to wake waiters. An exclusive one would set this call against the
  // very waits it is meant to end, as they hold a shared borrow themselves.
  return invoke(self, nullptr, nullptr, kNotifyOplogWaiters, Borrow::Shared,
                [](StorageCall& s, const SortedArgs&) {
                  return none_result(s.run(storage::notify_oplog_waiters));
                });
}

const MethodSignature kReadPreimage{"read_preimage", {{"seq"}}};
PyObject* read_preimage(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kReadPreimage, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto seq = extract_i64(a, 0);
                  if (!seq) return nullptr;
                  // The storage's answer is optional bytes, so the absence of a pre-image is
                  // passed on as a result and not raised as an error.
                  return convert_result(s.run(storage::read_preimage, *seq),
                                        [](auto bytes) { return to_py_optional_bytes(bytes); });
                });
}

const MethodSignature kPruneOplog{"prune_oplog", {{"now", false}}};
PyObject* prune_oplog(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kPruneOplog, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // Two levels of optional: the outer one is empty when the conversion failed, the
                  // inner one when no time was given. Only the outer is tested here; the inner
                  // goes to the storage as it is.
                  auto now = extract_optional(a, 0, extract_i64);
                  if (!now) return nullptr;
                  return convert_result(s.run(storage::prune_oplog, *now), [](std::int64_t count) {
                    // The count is signed in the storage and unsigned in Python, which relies on
                    // it never being negative: -1 would come out as 18446744073709551615.
                    return to_py_u64(static_cast<std::uint64_t>(count));
                  });
                });
}

const MethodSignature kEmitNoopHeartbeat{"emit_noop_heartbeat", {}};
PyObject* emit_noop_heartbeat(PyObject* self, PyObject*) {
  return invoke(self, nullptr, nullptr, kEmitNoopHeartbeat, Borrow::Shared,
                [](StorageCall& s, const SortedArgs&) {
                  return seq_result(s.run(storage::emit_noop_heartbeat));
                });
}

const MethodSignature kFindSeqForTs{"find_seq_for_ts", {{"secs"}, {"inc"}}};
PyObject* find_seq_for_ts(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kFindSeqForTs, Borrow::Shared,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // Both parts are 32-bit unsigned, narrower than the 64-bit sequence number that
                  // comes back.
                  auto secs = extract_u32(a, 0);
                  if (!secs) return nullptr;
                  auto inc = extract_u32(a, 1);
                  if (!inc) return nullptr;
                  return seq_result(s.run(storage::find_seq_for_ts, *secs, *inc));
                });
}

const MethodSignature kSetEnableOplog{"set_enable_oplog", {{"on"}}};
PyObject* set_enable_oplog(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The exclusive borrow keeps the setting from changing while an ordinary call is running. If it
  // is not granted, invoke raises RuntimeError and the lambda never runs.
  return invoke(self, args, kwargs, kSetEnableOplog, Borrow::Exclusive,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // Conversion happens after the borrow is taken, so a refused borrow is reported
                  // ahead of an argument of the wrong type. Wrong argument names are caught
                  // earlier, when invoke sorts them.
                  auto on = extract_bool(a, 0);
                  if (!on) return nullptr;
                  return none_result(s.run(storage::set_enable_oplog, *on));
                });
}

const MethodSignature kSetOplogRetentionSeconds{"set_oplog_retention_seconds", {{"secs"}}};
PyObject* set_oplog_retention_seconds(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kSetOplogRetentionSeconds, Borrow::Exclusive,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  auto secs = extract_i64(a, 0);
                  if (!secs) return nullptr;
                  return none_result(s.run(storage::set_oplog_retention_seconds, *secs));
                });
}

const MethodSignature kSetOplogMaxEntries{"set_oplog_max_entries", {{"n"}}};
PyObject* set_oplog_max_entries(PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke(self, args, kwargs, kSetOplogMaxEntries, Borrow::Exclusive,
                [](StorageCall& s, const SortedArgs& a) -> PyObject* {
                  // An unsigned count, unlike the retention in seconds above, which is signed.
                  auto n = extract_u64(a, 0);
                  if (!n) return nullptr;
                  return none_result(s.run(storage::set_oplog_max_entries, *n));
                });
}

}  // namespace orvandel::py

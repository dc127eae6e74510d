// Storage: the state of the handle over one WiredTiger home directory.
//
// The handle's lifetime and the threads that may call its operations are
// described once, in api.hpp, with the operations the Python layer calls,
// and the lock order in locks.hpp; this file defines the handle for the
// operations themselves.
//
// The operations live beside this file (catalog, documents, byid, oplog/,
// index/, ...) as functions over a `Storage&`; the fields are public for
// them. What background threads hold lives in the shared runtime
// (shared_runtime.hpp); every mutex member says what it guards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/process_stamp.hpp"
#include "storage/common/api_types.hpp"
#include "storage/common/background_thread.hpp"
#include "storage/common/cache_pressure.hpp"
#include "storage/common/cache_sampler.hpp"
#include "storage/common/catalog_cache.hpp"
#include "storage/common/collection_locks.hpp"
#include "storage/common/commit_gate.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/locks.hpp"
#include "storage/common/may_block.hpp"
#include "storage/common/session_pool.hpp"
#include "storage/common/shared_runtime.hpp"
#include "wt/connection.hpp"

namespace orvandel::storage {

// The asynchronous oplog's drainer pool (present only in that mode).
struct OplogDrainers;
// How open cuts the marking of lost oplog entries into transactions
// (recovery/lost_entries.hpp).
struct LostEntryBatching;

class Storage {
 public:
  // The default configuration, every other option from the environment.
  static Result<StorageHandle> open(std::string_view home);
  // The caller's configuration text, passed unchanged.
  static Result<StorageHandle> open_with_config(std::string_view home, std::string_view config);

  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  // Runs the close sequence, then releases the fields.
  ~Storage();

  // The write lock of (db, coll), created on first request.
  std::shared_ptr<CollectionLock> collection_lock(std::string_view db, std::string_view coll) {
    return collection_locks.get(db, coll);
  }

  // What the background threads and the oplog's pruner share with the
  // handle (shared_runtime.hpp); built at open, before the handle.
  const std::shared_ptr<SharedRuntime> runtime;
  // The runtime's connection, named here for the operations.
  const std::shared_ptr<wt::WtConnection>& conn = runtime->conn;
  // The sessions the calls lease (open_session below); made with the handle.
  std::unique_ptr<SessionPool> sessions;
  std::string home;
  // The process that opened the handle: the only one that may call it or
  // close it (api.hpp, "Fork").
  const ProcessStamp opened_by = ProcessStamp::current();
  CollectionLocks collection_locks;
  // The catalog held in memory (catalog_cache.hpp).
  CatalogCache catalog_cache;
  std::shared_ptr<OplogDrainers> drainers;  // null: the oplog is written synchronously
  // Guards checkpoint_thread.
  CheckedMutex checkpoint_thread_mutex;
  std::optional<BackgroundThread> checkpoint_thread;  // guarded by checkpoint_thread_mutex
  // Started by the open unless in memory, stopped first by the close.
  CacheSampler cache_sampler;

  std::optional<std::uint64_t> checkpoint_seconds;
  // Where WiredTiger writes the home's log files; none when the log is off
  // or the home is in memory (the checkpoint thread watches it).
  std::optional<std::string> log_folder;
  std::atomic<std::uint64_t> record_suffix_counter{0};
  // The runtime's locks, named here for the operations: the DDL mutex (it
  // guards no data, locks.hpp) and the commit gate (checkpoints.hpp).
  CheckedMutex& ddl_mutex = runtime->ddl_mutex;
  CommitGate& commit_gate = runtime->commit_gate;
  // Drops and renames past their commit whose rows are not all removed or
  // moved yet (ddl/pending.hpp): while it is 0 every stored row belongs to a
  // collection, and reads need not look for the catalog row. Changed under
  // the DDL mutex; a failed operation leaves its count until the next
  // drop, rename or creation finishes its work.
  std::atomic<std::uint32_t> unfinished_ddl{0};
  // When false no oplog entry is written (set from Python; cleared during
  // recovery).
  std::atomic<bool> write_oplog{true};
  bool durable_at_close = true;
  bool in_memory = false;
  // The runtime's stable checkpoints, until a refused open clears it so
  // that its close moves no stable point.
  bool data_nonlogged_effective = false;

 private:
  explicit Storage(std::shared_ptr<SharedRuntime> shared) : runtime(std::move(shared)) {}
  void close() noexcept;
  // The one routine that makes a handle (api.hpp gives its usual form).
  friend Result<StorageHandle> open_storage(std::string_view home, StorageOptions options,
                                            const LostEntryBatching& batching);
};

// open_storage with the lost entries' transactions cut as `batching` says
// (for tests).
Result<StorageHandle> open_storage(std::string_view home, StorageOptions options,
                                   const LostEntryBatching& batching);

// Whole seconds since the Unix epoch, 0 before it.
std::int64_t now_unix_secs();

// A session of the handle's pool for one call (session_pool.hpp), its
// failure as a StorageError (WT_ROLLBACK as WriteConflict). The lease is a
// WtSession; it is handed back, its transaction rolled back if one is still
// running, when it is released. Its cursors go before it. While the cache is
// pressed (cache_pressure.hpp) the call's hook is called first: the lease is
// a call's first step into WiredTiger, where it may be made to evict.
inline Result<SessionLease> open_session(const Storage& storage, MayBlockHook& may_block) {
  announce_cache_pressure(storage.runtime->cache_pressure, *storage.runtime->conn, may_block);
  return storage.sessions->lease();
}

// The collection whose documents are the oplog entries while the oplog is on.
inline bool is_oplog_collection(const Storage& storage, std::string_view db,
                                std::string_view coll) {
  return db == "local" && coll == "oplog.rs" && storage.write_oplog.load();
}

}  // namespace orvandel::storage

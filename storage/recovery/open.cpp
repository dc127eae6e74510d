// Opening a storage handle (see api.hpp for the sequence's contract).
#include <filesystem>
#include <mutex>
#include <system_error>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/tables.hpp"
#include "storage/ddl/pending.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/oplog/drainers.hpp"
#include "storage/oplog/stable_row.hpp"
#include "storage/oplog/state.hpp"
#include "storage/oplog/tables.hpp"
#include "storage/recovery/format_checks.hpp"
#include "storage/recovery/lost_entries.hpp"
#include "storage/recovery/replay.hpp"
#include "storage/recovery/settings.hpp"
#include "wt/open_config.hpp"

namespace orvandel::storage {
namespace {

Result<void> create_tables(wt::WtSession& session, const OpenSettings& settings) {
  std::vector<TableSpec> tables = fixed_tables(settings.data_nonlogged_requested);
  std::string oplog_config = oplog_table_config(settings.oplog_nonlogged);
  tables.push_back(TableSpec{std::string(kOplogLegacyTable), oplog_config});
  tables.push_back(TableSpec{std::string(kPreimagesTable), oplog_config});
  for (const TableSpec& table : tables) {
    if (table.uri == kPendingDdlTable) continue;  // settle_unfinished_ddl creates it
    ORV_TRY(session.create(table.uri, table.config));
  }
  return {};
}

// Steps 3 to 7 of the open, on its first session (released on return). The
// handle's guard does not exist yet: the migration asks one of the open's
// own, over the same reserve.
Result<OplogState> prepare_home(wt::WtConnection& conn, std::string_view home,
                                const OpenSettings& settings, const DiskReserve& reserve) {
  auto session = ORV_TRY(conn.open_session());
  ORV_TRY(drop_incomplete_tables(session, home));
  ORV_TRY(create_tables(session, settings));
  ORV_TRY(check_doc_table_format(session));
  ORV_TRY(check_index_entry_format(session));
  DiskSpaceGuard open_guard(reserve);
  ORV_TRY(migrate_legacy_documents(session, {open_guard, WriteClass::Open},
                                   settings.data_nonlogged_requested));
  return load_oplog_meta(session);
}

Result<std::optional<StableRow>> read_stable_row(wt::WtConnection& conn) {
  auto session = ORV_TRY(conn.open_session());
  return load_stable_row(session);
}

// Drops and renames a crash interrupted after their commit are finished
// from the pending-work table. A home without that table is new, or was
// last written by a build whose drops and renames were not atomic, and may
// hold rows of no collection: they are removed, and only then is the table
// created, so that a crash in between repeats the removal. Then the entries
// of indexes without a catalog row go (an index build or drop cut short).
// The caller holds the DDL mutex; nothing else runs yet.
Result<void> settle_unfinished_ddl(Storage& storage, const OpenSettings& settings) {
  storage.ddl_mutex.assert_held("the DDL mutex");
  std::optional<std::string> pending_table;
  {
    auto session = ORV_TRY(storage.conn->open_session());
    auto config = ORV_TRY(object_config(session, kPendingDdlTable));
    pending_table = std::move(config);
  }
  auto session = ORV_TRY(storage.conn->open_session());
  if (pending_table) {
    ORV_TRY(finish_pending_ddl(storage, WriteClass::Open));
  } else {
    ORV_TRY(remove_orphan_rows(storage));
    for (const TableSpec& table : fixed_tables(settings.data_nonlogged_requested)) {
      if (table.uri != kPendingDdlTable) continue;
      ORV_TRY(session.create(table.uri, table.config));
    }
  }
  return drop_orphan_index_entries(session, {storage.runtime->disk_space, WriteClass::Open});
}

// A refused open before its lost entries are settled: the row of the session
// that lost them stays for the next open, so the close ends no session.
void leave_async_session_row(Storage& storage) {
  if (!storage.drainers) return;
  stop_oplog_drainers(*storage.drainers);
  storage.drainers.reset();
}

}  // namespace

Result<StorageHandle> Storage::open(std::string_view home) {
  StorageOptions options;
  options.config = std::string(kDefaultWtConfig);
  return open_storage(home, std::move(options));
}

Result<StorageHandle> Storage::open_with_config(std::string_view home,
                                                std::string_view config) {
  StorageOptions options;
  options.config = std::string(config);
  return open_storage(home, std::move(options));
}

Result<StorageHandle> open_storage(std::string_view home, StorageOptions options,
                                   MayBlockHook& may_block) {
  may_block.before_blocking();
  return open_storage(home, std::move(options), LostEntryBatching{});
}

Result<StorageHandle> open_storage(std::string_view home, StorageOptions options,
                                   const LostEntryBatching& batching) {
  // A NUL byte inside is the binding's argument error, as WiredTiger would
  // be handed it: checked first, since the file system would see only the
  // text before the NUL (and the message must not carry the raw byte).
  if (home.find('\0') != std::string_view::npos) {
    return std::unexpected(StorageError::from_wt(wt::WtError::interior_nul()));
  }
  // WiredTiger would take "" for the working directory, and its own refusal
  // of a missing home does not name the path.
  std::error_code ignored;
  if (!std::filesystem::is_directory(std::filesystem::path(home), ignored)) {
    return std::unexpected(
        StorageError::internal("home is not an existing directory: " + std::string(home)));
  }
  OpenSettings settings = settle_open_settings(options);

  auto opened = wt::WtConnection::open(home, settings.config);
  if (!opened) {
    if (auto opener = wt::WtConnection::inherited_owner(home)) {
      return std::unexpected(StorageError::opened_before_fork(home, *opener));
    }
    return std::unexpected(StorageError::from_wt(std::move(opened.error())));
  }
  auto conn = std::make_shared<wt::WtConnection>(std::move(*opened));
  // Before the first session: from here on every row the handle writes,
  // the open's included, is written in a transaction that commits through
  // the disk guard (admitted_commit.hpp).
  conn->refuse_writes_outside_transactions();

  // What WiredTiger made of the configuration: where its log lives, what
  // it allocates ahead, whether it keeps the home in memory after all.
  auto config = ORV_TRY(wt::read_open_config(home, settings.config));
  if (settings.in_memory) config.in_memory = true;
  const DiskReserve reserve = settle_disk_reserve(std::string(home), config);
  auto loaded = ORV_TRY(prepare_home(*conn, home, settings, reserve));
  adjust_oplog_state_at_open(loaded, now_unix_secs());

  auto stable = ORV_TRY(read_stable_row(*conn));
  bool data_nonlogged_effective =
      !settings.in_memory && (stable ? stable->data_nonlogged : settings.data_nonlogged_requested);

  // Everything the background threads share, in one place.
  auto runtime = std::make_shared<SharedRuntime>(
      std::move(conn), std::move(loaded), stable ? stable->stable_seq : 0, reserve,
      RuntimeModes{settings.oplog_async, settings.oplog_nonlogged, data_nonlogged_effective});
  std::shared_ptr<OplogDrainers> drainers;
  if (settings.oplog_async) {
    auto started = ORV_TRY(start_oplog_drainers(runtime, read_async_oplog_config()));
    drainers = std::move(started);
  }

  StorageHandle storage(new Storage(std::move(runtime)));
  storage->sessions =
      std::make_unique<SessionPool>(storage->conn, SessionPool::default_max_idle());
  storage->home = std::string(home);
  storage->drainers = std::move(drainers);
  storage->checkpoint_seconds = options.checkpoint_seconds;
  if (config.log.enabled && !config.in_memory) storage->log_folder = config.log.folder;
  storage->durable_at_close = settings.durable || data_nonlogged_effective;
  storage->in_memory = settings.in_memory;
  storage->data_nonlogged_effective = data_nonlogged_effective;
  {
    // Before anything can read, create or replay over their rows.
    std::scoped_lock ddl(storage->ddl_mutex);
    auto finished = settle_unfinished_ddl(*storage, settings);
    if (!finished) {
      leave_async_session_row(*storage);
      storage->data_nonlogged_effective = false;
      return std::unexpected(std::move(finished.error()));
    }
  }
  // Before replay, which must not apply past a number an unclosed
  // asynchronous session lost.
  if (auto settled = settle_lost_oplog_entries(*storage, batching); !settled) {
    leave_async_session_row(*storage);
    storage->data_nonlogged_effective = false;
    return std::unexpected(std::move(settled.error()));
  }
  if (data_nonlogged_effective) {
    // Replay ends with the open's stable checkpoint.
    if (auto done = recover_from_oplog(*storage); !done) {
      // The close of the refused handle must not move the stable row past
      // the entries that were not applied: they are replayed at the next
      // open.
      storage->data_nonlogged_effective = false;
      return std::unexpected(std::move(done.error()));
    }
  }
  if (!settings.in_memory) {
    // In every mode but in memory: the log stays bounded while the handle
    // is open, and the data tables hold what the oplog says they hold.
    if (!config.in_memory || data_nonlogged_effective) start_checkpoint_thread(*storage);
    storage->cache_sampler = CacheSampler::start(storage->runtime, *storage->sessions);
  }
  return storage;
}

}  // namespace orvandel::storage

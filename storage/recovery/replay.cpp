// Recovery at open, and the replay of document entries ("i", "u", "d");
// command entries are in replay_commands.cpp.
#include "storage/recovery/replay.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "core/bson/codec.hpp"
#include "core/update/diff.hpp"
#include "storage/common/admitted_commit.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/diagnostics.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/oplog/stable_row.hpp"
#include "storage/query/find.hpp"
#include "storage/recovery/replay_plan.hpp"

namespace orvandel::storage {
namespace {

constexpr std::int64_t kLastSeq = std::numeric_limits<std::int64_t>::max();

// Gives the handle's write_oplog flag its saved value back on every exit.
class OplogWritesPaused {
 public:
  explicit OplogWritesPaused(Storage& storage)
      : storage_(storage), saved_(storage.write_oplog.exchange(false)) {}
  ~OplogWritesPaused() { restore(); }
  OplogWritesPaused(const OplogWritesPaused&) = delete;
  OplogWritesPaused& operator=(const OplogWritesPaused&) = delete;

  void restore() { storage_.write_oplog.store(saved_); }

 private:
  Storage& storage_;
  bool saved_;
};

core::Document id_filter(core::Value id) {
  core::Document filter;
  filter.append("_id", std::move(id));
  return filter;
}

// The entry's `op` when it is a string of exactly one character.
std::optional<char> entry_op(const core::Document& entry) {
  const std::string* text = field_as<std::string>(entry, "op");
  if (text == nullptr || text->size() != 1) return std::nullopt;
  return (*text)[0];
}

Result<bool> replay_insert(Storage& storage, std::string_view db, std::string_view coll,
                           const core::Document& entry) {
  const core::Document* o = field_as<core::Document>(entry, "o");
  if (o == nullptr) return std::unexpected(StorageError::internal("replay: insert entry missing o"));
  auto bytes = core::encode_document(*o);
  if (!bytes) return std::unexpected(StorageError::from_bson(bytes.error()));
  // A document already stored comes back as a write error in the result:
  // the entry's effect is there, so it counts as applied.
  ORV_TRY(insert(storage, db, coll, std::vector<core::Bytes>{std::move(*bytes)}, true));
  return true;
}

// The document an update entry leads to: `o` itself for a replacement, the
// stored document with the entry's diff applied for the diff form; none when
// the diff form finds no document to apply it to.
Result<std::optional<core::Document>> updated_document(Storage& storage, std::string_view db,
                                                       std::string_view coll,
                                                       const core::Document& o,
                                                       const core::Value& selector) {
  const std::int32_t* v = field_as<std::int32_t>(o, "$v");
  const core::Value* diff = o.get("diff");
  if (v == nullptr || *v != 2 || diff == nullptr) return std::optional<core::Document>(o);
  const core::Document* description = diff->get_if<core::Document>();
  if (description == nullptr) {
    return std::unexpected(StorageError::internal("replay: update entry diff is not a document"));
  }
  auto found = ORV_TRY(find_matching(storage, db, coll, id_filter(selector)));
  if (found.empty()) return std::optional<core::Document>();
  auto current = core::decode_document(found.front());
  if (!current) return std::unexpected(StorageError::from_bson(current.error()));
  auto applied = core::apply_update_description(std::move(*current), *description);
  if (!applied) return std::unexpected(StorageError::internal("replay: diff apply fell back"));
  return std::optional<core::Document>(std::move(*applied));
}

Result<bool> replay_update(Storage& storage, std::string_view db, std::string_view coll,
                           const core::Document& entry) {
  const core::Document* o2 = field_as<core::Document>(entry, "o2");
  std::optional<core::Value> selector = o2 ? clone_id_value(*o2) : std::nullopt;
  if (!selector) return false;
  const core::Document* o = field_as<core::Document>(entry, "o");
  if (o == nullptr) return std::unexpected(StorageError::internal("replay: update entry missing o"));
  auto next = ORV_TRY(updated_document(storage, db, coll, *o, *selector));
  if (!next) return false;
  // Whatever matched: a document already in this state is left as it is.
  ORV_TRY(update_matching(storage, db, coll, id_filter(std::move(*selector)), *next, false, false));
  return true;
}

Result<bool> replay_delete(Storage& storage, std::string_view db, std::string_view coll,
                           const core::Document& entry) {
  std::optional<core::Value> selector;
  if (const core::Document* o2 = field_as<core::Document>(entry, "o2")) selector = clone_id_value(*o2);
  if (!selector) {
    if (const core::Document* o = field_as<core::Document>(entry, "o")) selector = clone_id_value(*o);
  }
  if (!selector) return false;
  ORV_TRY(delete_matching(storage, db, coll, id_filter(std::move(*selector)), 1));
  return true;
}

// The entry's `ns` when it is a string, else the empty text.
std::string_view entry_ns(const core::Document& entry) {
  const std::string* text = field_as<std::string>(entry, "ns");
  return text ? std::string_view(*text) : std::string_view();
}

struct ReplayCounts {
  std::uint64_t applied = 0;
  std::uint64_t skipped = 0;
};

// One stored entry: counted, or the error that must fail the open.
Result<void> replay_stored_entry(Storage& storage, const ReplayPlan& plan, std::int64_t seq,
                                 std::string_view bytes, ReplayCounts& counts) {
  auto entry = core::decode_document(bytes);
  if (!entry) {
    report_diagnostic("recover_from_oplog: undecodable entry at seq " + std::to_string(seq) +
                      ": " + StorageError::from_bson(entry.error()).debug());
    ++counts.skipped;
    return {};
  }
  auto applied = replay_planned_entry(storage, plan, seq, *entry);
  if (applied) {
    ++(*applied ? counts.applied : counts.skipped);
    return {};
  }
  if (applied.error().is(StorageErrorKind::DuplicateId)) {
    ++counts.skipped;
    return {};
  }
  // The tables may hold writes numbered after the stable point (a
  // transaction that straddled it, a home further on than it shows), so an
  // update can meet a unique key that a later entry frees or that the tables
  // already moved past; the entries that follow bring the document to its
  // later state. Failing here would leave the home unopenable.
  if (applied.error().is(StorageErrorKind::DuplicateKey)) {
    report_diagnostic("recover_from_oplog: entry at seq " + std::to_string(seq) +
                      " skipped: " + applied.error().debug());
    ++counts.skipped;
    return {};
  }
  if (entry_op(*entry) == 'c') {
    report_diagnostic("recover_from_oplog: DDL entry re-application skipped (" +
                      std::string(entry_ns(*entry)) + "): " + applied.error().debug());
    ++counts.skipped;
    return {};
  }
  return std::unexpected(std::move(applied.error()));
}

// What replay does with an entry, from the collection its namespace holds.
enum class Fate {
  Apply,
  ApplyThenAdopt,  // and give the collection the entry's uuid if it has none
  Skip,
};

Result<std::optional<CollectionMeta>> catalog_row(Storage& storage, std::string_view db,
                                                  std::string_view coll) {
  auto session = ORV_TRY(open_session(storage, ignore_blocking()));
  return get_collection_meta(session, db, coll);
}

Result<Fate> collection_fate(Storage& storage, const ReplayPlan& plan, std::int64_t seq,
                             const EntrySubject& subject) {
  if (subject.coll.empty() || !subject.uuid) return Fate::Apply;
  auto meta = ORV_TRY(catalog_row(storage, subject.db, subject.coll));
  if (meta) {
    std::optional<core::Bytes> uuid = meta_uuid(*meta);
    if (!uuid) return Fate::ApplyThenAdopt;
    return *uuid == *subject.uuid ? Fate::Apply : Fate::Skip;
  }
  // A drop of a missing collection still clears rows left under its name.
  if (subject.action == EntryAction::Drop) return Fate::Apply;
  if (!creates_missing_collection(subject.action)) return Fate::Skip;
  auto dropped = plan.drops.find(*subject.uuid);
  if (dropped != plan.drops.end() && dropped->second > seq) return Fate::Skip;
  return Fate::ApplyThenAdopt;
}

// Gives the collection `uuid`: always with `replace`, otherwise only when it
// has none. A missing collection is left missing.
Result<void> give_uuid(Storage& storage, std::string_view db, std::string_view coll,
                       const core::Bytes& uuid, bool replace) {
  std::shared_ptr<CollectionLock> lock = storage.collection_lock(db, coll);
  std::scoped_lock guard(*lock);
  CatalogChangeScope catalog_scope(storage.catalog_cache);
  auto session = ORV_TRY(open_session(storage, ignore_blocking()));
  auto meta = ORV_TRY(get_collection_meta(session, db, coll));
  if (!meta || (!replace && meta_uuid(*meta))) return {};
  meta->insert("uuid", uuid_binary(uuid));
  return run_admitted_transaction(storage.runtime->disk_space, session, WriteClass::Open, [&] {
    return put_collection_meta(session, catalog_scope, db, coll, *meta);
  });
}

// After an applied rename whose source is gone: the target takes the uuid
// the later entries of the range know it by.
Result<void> name_rename_target(Storage& storage, const ReplayPlan& plan, std::int64_t seq,
                                const EntrySubject& subject) {
  auto target_uuid = plan.rename_targets.find(seq);
  if (target_uuid == plan.rename_targets.end()) return {};
  auto source = ORV_TRY(catalog_row(storage, subject.db, subject.coll));
  if (source) return {};  // refused: the target is not the source's
  return give_uuid(storage, subject.target_db, subject.target_coll, target_uuid->second, true);
}

// The entry itself, by its `op`.
Result<bool> apply_entry(Storage& storage, const core::Document& entry) {
  std::optional<char> op = entry_op(entry);
  if (!op) return false;
  auto [db, coll] = split_namespace(entry_ns(entry));
  switch (*op) {
    case 'i':
      return replay_insert(storage, db, coll, entry);
    case 'u':
      return replay_update(storage, db, coll, entry);
    case 'd':
      return replay_delete(storage, db, coll, entry);
    case 'c':
      return replay_command_entry(storage, db, entry);
    default:  // "n" and anything unknown
      return false;
  }
}

// A home with oplog entries but without a "stable" row was written with
// logged data tables (a home opened with non-logged ones writes the row
// before it returns to its caller): its tables hold every entry already.
Result<bool> tables_written_logged(Storage& storage) {
  auto session = ORV_TRY(open_session(storage, ignore_blocking()));
  return !load_stable_row(session).has_value();
}

}  // namespace

std::int64_t recovered_stable_point(Storage& storage) {
  std::int64_t stable = storage.runtime->stable_seq.load();
  auto recovered = storage.conn->recovery_timestamp();
  if (recovered && *recovered && **recovered <= static_cast<std::uint64_t>(kLastSeq)) {
    stable = std::max(stable, static_cast<std::int64_t>(**recovered));
  }
  return stable;
}

std::pair<std::string, std::string> split_namespace(std::string_view ns) {
  std::size_t dot = ns.find('.');
  if (dot == std::string_view::npos) return {std::string(ns), std::string()};
  return {std::string(ns.substr(0, dot)), std::string(ns.substr(dot + 1))};
}

std::optional<core::Value> clone_id_value(const core::Document& doc) {
  const core::Value* id = doc.get("_id");
  if (id == nullptr) return std::nullopt;
  return *id;
}

Result<bool> replay_oplog_entry(Storage& storage, const core::Document& entry) {
  return replay_planned_entry(storage, ReplayPlan{}, 0, entry);
}

Result<bool> replay_planned_entry(Storage& storage, const ReplayPlan& plan, std::int64_t seq,
                                  const core::Document& entry) {
  const EntrySubject subject = entry_subject(entry);
  auto fate = ORV_TRY(collection_fate(storage, plan, seq, subject));
  if (fate == Fate::Skip) return false;
  auto applied = apply_entry(storage, entry);
  if (!applied || !*applied) return applied;
  if (fate == Fate::ApplyThenAdopt) {
    ORV_TRY(give_uuid(storage, subject.db, subject.coll, *subject.uuid, false));
  }
  if (subject.action == EntryAction::Rename) {
    ORV_TRY(name_rename_target(storage, plan, seq, subject));
  }
  return true;
}

Result<void> recover_from_oplog(Storage& storage) {
  OplogWritesPaused paused(storage);
  const std::int64_t stable = recovered_stable_point(storage);
  const std::int64_t start = stable == kLastSeq ? kLastSeq : stable + 1;
  auto written_logged = ORV_TRY(tables_written_logged(storage));
  ReplayPlan plan;
  if (written_logged) {
    plan.present_through = kLastSeq;
  } else {
    auto planned = ORV_TRY(plan_replay(storage, start));
    plan = std::move(planned);
  }
  std::int64_t last_seen = stable;
  ReplayCounts counts;
  ORV_TRY(for_each_entry_from(storage, start, [&](std::int64_t seq, std::string_view bytes) {
    last_seen = seq;
    if (seq <= plan.present_through) {
      ++counts.skipped;
      return Result<void>();
    }
    return replay_stored_entry(storage, plan, seq, bytes, counts);
  }));
  paused.restore();
  if (counts.applied != 0 || counts.skipped != 0) {
    report_diagnostic("recover_from_oplog: replayed seqs " + std::to_string(start) + ".." +
                      std::to_string(last_seen) + " (applied " + std::to_string(counts.applied) +
                      ", already-present/skipped " + std::to_string(counts.skipped) + ")");
  }
  return stable_checkpoint(storage);
}

}  // namespace orvandel::storage

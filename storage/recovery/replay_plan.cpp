/*
 * Builds the replay plan in two steps: one pass over the oplog range, then a comparison with the
 * catalog. plan_replay decodes what for_each_entry_from delivers, reduces it to an EntrySubject
 * and hands that to RangeFacts::note, which gathers creations, renames, drops and first sightings.
 * find_present_entries then looks up the current rows of the noted creations and renames, so it
 * has to run after the pass. Both steps fill the plan held in the shared RangeFacts.
 */
#include "storage/recovery/replay_plan.hpp"

#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/recovery/replay.hpp"

namespace orvandel::storage {
namespace {

constexpr std::int64_t kLastSeq = std::numeric_limits<std::int64_t>::max();

std::optional<core::Bytes> uuid_field(const core::Document& doc, std::string_view name) {
  const auto* binary = field_as<core::Binary>(doc, name);
  if (binary == nullptr || binary->bytes.size() != 16) return std::nullopt;
  return binary->bytes;
}

// The keys come from find_command, so this table has to keep step with kCommands: a command added
// there alone would come out as Other here.
EntryAction command_action(std::string_view key) {
  static constexpr std::pair<std::string_view, EntryAction> kActions[] = {
      {"create", EntryAction::Create},
      {"drop", EntryAction::Drop},
      {"dropDatabase", EntryAction::DropDatabase},
      {"createIndexes", EntryAction::CreateIndexes},
      {"dropIndexes", EntryAction::DropIndexes},
      {"collMod", EntryAction::CollMod},
      {"renameCollection", EntryAction::Rename},
  };
  for (const auto& [name, action] : kActions) {
    if (name == key) return action;
  }
  return EntryAction::Other;
}

void fill_command_subject(EntrySubject& subject, const core::Document& o) {
  std::optional<CommandKey> command = find_command(o);
  if (!command) return;
  subject.action = command_action(command->key);
  switch (subject.action) {
    case EntryAction::DropDatabase:
      break;
    case EntryAction::Rename: {
      // The command key holds a full namespace, so its database replaces the one taken from the
      // entry's `ns`.
      std::tie(subject.db, subject.coll) = split_namespace(command->name);
      if (const std::string* to = field_as<std::string>(o, "to")) {
        std::tie(subject.target_db, subject.target_coll) = split_namespace(*to);
      }
      // A `dropTarget` that is not a 16-byte binary, such as true, gives no uuid here, although
      // replay_rename goes by the field's presence.
      subject.dropped_target = uuid_field(o, "dropTarget");
      break;
    }
    default:
      subject.coll = command->name;
      break;
  }
}

using Namespace = std::pair<std::string, std::string>;

// The first pass over the range.
struct RangeFacts {
  struct Creation {
    std::int64_t seq;
    Namespace ns;
    core::Bytes uuid;
  };
  struct Rename {
    std::int64_t seq;
    Namespace target;
  };
  std::map<core::Bytes, std::int64_t> first_seen;  // uuid -> first entry naming it
  std::map<Namespace, std::int64_t> first_named;    // namespace -> first entry naming it
  std::vector<Creation> creations;
  std::vector<Rename> renames;
  std::map<Namespace, std::int64_t> awaiting_uuid;  // rename target -> its rename
  ReplayPlan plan;

  // Needs entries in ascending order: emplace keeps the number stored first, which is the earliest
  // only if earlier entries were noted earlier.
  void note(std::int64_t seq, const EntrySubject& subject) {
    const Namespace ns{subject.db, subject.coll};
    const bool named = !subject.coll.empty();
    if (named && subject.uuid) {
      // Runs before the switch, so an entry settles an earlier rename before adding its own. With
      // a rename to a.b at 10 and an entry at 12 on a.b with uuid X, rename_targets gets 10 -> X,
      // and later entries on a.b no longer match.
      if (auto waiting = awaiting_uuid.find(ns); waiting != awaiting_uuid.end()) {
        plan.rename_targets.emplace(waiting->second, *subject.uuid);
        awaiting_uuid.erase(waiting);
      }
    }
    if (subject.uuid) first_seen.emplace(*subject.uuid, seq);
    if (subject.dropped_target) first_seen.emplace(*subject.dropped_target, seq);
    if (named) first_named.emplace(ns, seq);
    switch (subject.action) {
      case EntryAction::Create:
        if (subject.uuid) creations.push_back(Creation{seq, ns, *subject.uuid});
        break;
      case EntryAction::Drop:
        if (subject.uuid) plan.drops.emplace(*subject.uuid, seq);
        break;
      case EntryAction::Rename: {
        if (subject.target_coll.empty()) break;
        const Namespace target{subject.target_db, subject.target_coll};
        renames.push_back(Rename{seq, target});
        first_named.emplace(target, seq);
        // Assignment, not emplace: after renames to one target at 5 and 9, a uuid seen at 11
        // belongs to 9, and 5 gets no entry in rename_targets.
        awaiting_uuid[target] = seq;
        break;
      }
      default:
        break;
    }
  }

  // True when `uuid` was named by an entry numbered at or before `seq`.
  bool seen_by(const core::Bytes& uuid, std::int64_t seq) const {
    // Inclusive, because note files a rename's own `ui` and dropped target under the rename's
    // number.
    auto found = first_seen.find(uuid);
    return found != first_seen.end() && found->second <= seq;
  }
  // True when `ns` was named by an entry numbered before `seq`.
  bool named_before(const Namespace& ns, std::int64_t seq) const {
    // Strict, because note records the target as named by the rename itself, which would otherwise
    // always count.
    auto found = first_named.find(ns);
    return found != first_named.end() && found->second < seq;
  }
};

// The catalog row of a namespace as the tables hold it now.
struct CatalogRow {
  bool exists = false;
  std::optional<core::Bytes> uuid;
};

// Raises present_through to every entry that the catalog shows done.
Result<void> find_present_entries(Storage& storage, RangeFacts& facts) {
  auto session = ORV_TRY(open_session(storage, ignore_blocking()));
  auto row_of = [&](const Namespace& ns) -> Result<CatalogRow> {
    auto meta = ORV_TRY(get_collection_meta(session, ns.first, ns.second));
    if (!meta) return CatalogRow{};
    return CatalogRow{true, meta_uuid(*meta)};
  };
  std::int64_t& present = facts.plan.present_through;
  for (const RangeFacts::Creation& creation : facts.creations) {
    auto row = ORV_TRY(row_of(creation.ns));
    // A missing row or one without a uuid compares unequal and proves nothing. A match at 40 lifts
    // 29 to 40, while a later match at 35 leaves it there.
    if (row.uuid == creation.uuid) present = std::max(present, creation.seq);
  }
  for (const RangeFacts::Rename& rename : facts.renames) {
    auto row = ORV_TRY(row_of(rename.target));
    if (!row.exists) continue;
    // A collection the range knew before the rename is one the rename
    // found (and dropped) or that left the name before it.
    const bool unknown_before = row.uuid ? !facts.seen_by(*row.uuid, rename.seq)
                                         : !facts.named_before(rename.target, rename.seq);
    if (unknown_before) present = std::max(present, rename.seq);
  }
  return {};
}

}  // namespace

EntrySubject entry_subject(const core::Document& entry) {
  EntrySubject subject;
  const std::string* op = field_as<std::string>(entry, "op");
  const std::string* ns = field_as<std::string>(entry, "ns");
  if (op == nullptr || op->size() != 1) return subject;
  std::string db;
  std::string coll;
  if (ns != nullptr) std::tie(db, coll) = split_namespace(*ns);
  // Read before the switch, so an entry with an unknown one-letter operation still reports its
  // uuid, and note counts it as a sighting, though it names no collection.
  subject.uuid = uuid_field(entry, "ui");
  switch ((*op)[0]) {
    case 'i':
      subject.action = EntryAction::Insert;
      break;
    case 'u':
      subject.action = EntryAction::Update;
      break;
    case 'd':
      subject.action = EntryAction::Delete;
      break;
    case 'c': {
      subject.db = std::move(db);
      if (const core::Document* o = field_as<core::Document>(entry, "o")) {
        fill_command_subject(subject, *o);
      }
      return subject;
    }
    default:
      return subject;
  }
  subject.db = std::move(db);
  subject.coll = std::move(coll);
  return subject;
}

bool creates_missing_collection(EntryAction action) {
  return action == EntryAction::Insert || action == EntryAction::Create ||
         action == EntryAction::CreateIndexes || action == EntryAction::CollMod;
}

Result<void> for_each_entry_from(Storage& storage, std::int64_t start, const EntryVisitor& visit) {
  std::int64_t next = start;
  for (;;) {
    auto batch = ORV_TRY(read_oplog(storage, next, kReplayBatchSize));
    if (batch.empty()) return {};
    std::int64_t last = next;
    for (const auto& [seq, bytes] : batch) {
      last = seq;
      ORV_TRY(visit(seq, bytes));
    }
    // The highest number has no successor to read from.
    if (last == kLastSeq) return {};
    // Reads include their start number, so a batch ending at 163 continues at 164; without the
    // step the last entry would be visited again.
    next = last + 1;
  }
}

Result<ReplayPlan> plan_replay(Storage& storage, std::int64_t start) {
  RangeFacts facts;
  // Nothing in the range is proven yet: a start of 30 gives 29, and find_present_entries can raise
  // it but not lower it.
  facts.plan.present_through = start - 1;
  ORV_TRY(for_each_entry_from(storage, start, [&](std::int64_t seq, std::string_view bytes) {
    if (auto entry = core::decode_document(bytes)) facts.note(seq, entry_subject(*entry));
    return Result<void>();
  }));
  ORV_TRY(find_present_entries(storage, facts));
  return std::move(facts.plan);
}

}  // namespace orvandel::storage

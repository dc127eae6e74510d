// Replay of command entries ("c"): the first command key of `o` (in the
// order of kCommands) whose requirement holds decides the operation. A
// successful operation counts as applied whatever it reports (an existing
// collection or index, a missing one, a refused rename); its error is
// returned.
#include <array>

#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/ddl/collections.hpp"
#include "storage/ddl/expire_after.hpp"
#include "storage/recovery/replay.hpp"

namespace orvandel::storage {
namespace {

// A copy of `doc` without the named fields.
core::Document without(const core::Document& doc, std::initializer_list<std::string_view> names) {
  core::Document out;
  for (const core::Field& field : doc) {
    bool dropped = false;
    for (std::string_view name : names) dropped = dropped || field.name == name;
    if (!dropped) out.append(field.name, field.value);
  }
  return out;
}

template <class T>
Result<bool> applied(Result<T> done) {
  ORV_TRY(std::move(done));
  return true;
}

// Each takes the database, the collection named by the command key and `o`.
Result<bool> replay_create(Storage& storage, const std::string& db, const std::string& coll,
                           const core::Document& o) {
  return applied(create_collection_with_options(storage, db, coll, strip_command_keys(o)));
}

Result<bool> replay_create_indexes(Storage& storage, const std::string& db,
                                   const std::string& coll, const core::Document& o) {
  const core::Value* indexes = o.get("indexes");
  const core::Array* specs = indexes ? indexes->get_if<core::Array>() : nullptr;
  if (specs == nullptr) return true;
  for (const core::Value& element : *specs) {
    const core::Document* spec = element.get_if<core::Document>();
    if (spec == nullptr) continue;
    const std::string* name = field_as<std::string>(*spec, "name");
    const core::Document* key = field_as<core::Document>(*spec, "key");
    if (name == nullptr || key == nullptr) continue;
    // Indexes created before a failure stay.
    ORV_TRY(create_index(storage, db, coll, *name, *key, strip_index_spec_keys(*spec)));
  }
  return true;
}

Result<bool> replay_drop_indexes(Storage& storage, const std::string& db, const std::string& coll,
                                 const core::Document& o) {
  const std::string* name = field_as<std::string>(o, "index");
  if (name == nullptr) return true;
  return applied(drop_index(storage, db, coll, *name));
}

// The TTL change first (an index that is not there is passed over), then
// the collection options that are left, if any.
Result<bool> replay_coll_mod(Storage& storage, const std::string& db, const std::string& coll,
                             const core::Document& o) {
  if (const core::Document* index = field_as<core::Document>(o, "index")) {
    const std::string* name = field_as<std::string>(*index, "name");
    const core::Value* expire = index->get("expireAfterSeconds");
    std::optional<std::int64_t> seconds;
    if (expire != nullptr) {
      if (const auto* wide = expire->get_if<std::int64_t>()) seconds = *wide;
      if (const auto* narrow = expire->get_if<std::int32_t>()) seconds = *narrow;
    }
    if (name != nullptr && seconds) {
      ORV_TRY(set_index_expire_after_seconds(storage, db, coll, *name, *seconds));
    }
  }
  core::Document options = strip_collmod_keys(o);
  if (options.empty()) return true;
  return applied(coll_mod(storage, db, coll, options));
}

Result<bool> replay_drop(Storage& storage, const std::string& db, const std::string& coll,
                         const core::Document&) {
  return applied(drop_collection(storage, db, coll));
}

// A database drop is logged as one drop entry per collection before this
// one, each naming the collection it dropped; those did the work. Dropping
// whatever the database holds now could take collections made after it.
Result<bool> replay_drop_database(Storage&, const std::string&, const std::string&,
                                  const core::Document&) {
  return true;
}

// The command key holds the whole source namespace; the entry's own database
// is not used. A `dropTarget` field drops an existing target whatever its
// value.
Result<bool> replay_rename(Storage& storage, const std::string&, const std::string& source,
                           const core::Document& o) {
  const std::string* target = field_as<std::string>(o, "to");
  if (target == nullptr) return true;
  auto [src_db, src_coll] = split_namespace(source);
  auto [dst_db, dst_coll] = split_namespace(*target);
  return applied(rename_collection(storage, src_db, src_coll, dst_db, dst_coll,
                                   o.contains("dropTarget")));
}

// Takes the database, the string under the command key (empty for a key
// matched by presence) and `o`.
using CommandReplay = Result<bool> (*)(Storage&, const std::string&, const std::string&,
                                       const core::Document&);

struct Command {
  std::string_view key;
  bool any_value;  // matched by presence; otherwise the key must hold a string
  CommandReplay replay;
};

constexpr std::array<Command, 7> kCommands{{
    {"create", false, replay_create},
    {"drop", false, replay_drop},
    {"dropDatabase", true, replay_drop_database},
    {"createIndexes", false, replay_create_indexes},
    {"dropIndexes", false, replay_drop_indexes},
    {"collMod", false, replay_coll_mod},
    {"renameCollection", false, replay_rename},
}};

// The first command of kCommands that `o` holds.
const Command* command_in(const core::Document& o, std::string* name) {
  for (const Command& command : kCommands) {
    if (command.any_value) {
      if (!o.contains(command.key)) continue;
      name->clear();
      return &command;
    }
    if (const std::string* text = field_as<std::string>(o, command.key)) {
      *name = *text;
      return &command;
    }
  }
  return nullptr;
}

}  // namespace

core::Document strip_command_keys(const core::Document& command) {
  return without(command, {"create", "idIndex"});
}

core::Document strip_index_spec_keys(const core::Document& spec) {
  return without(spec, {"key", "name", "v"});
}

core::Document strip_collmod_keys(const core::Document& command) {
  return without(command, {"collMod", "index"});
}

std::optional<CommandKey> find_command(const core::Document& o) {
  std::string name;
  const Command* command = command_in(o, &name);
  if (command == nullptr) return std::nullopt;
  return CommandKey{command->key, std::move(name)};
}

Result<bool> replay_command_entry(Storage& storage, std::string_view db,
                                  const core::Document& entry) {
  const core::Document* o = field_as<core::Document>(entry, "o");
  if (o == nullptr) return true;
  std::string name;
  const Command* command = command_in(*o, &name);
  if (command == nullptr) return true;
  return command->replay(storage, std::string(db), name, *o);
}

}  // namespace orvandel::storage

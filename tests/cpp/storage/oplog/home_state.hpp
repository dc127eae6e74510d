// Everything a home's tables say about its collections, read on one session,
// to compare two homes: each collection's options (without its uuid), its
// documents in natural order, its index names and the number of entries of
// each index. And the handles the crash tests open.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/catalog.hpp"
#include "wt/cursor.hpp"
#include "wt/session.hpp"

namespace orvandel::storage::testing_support {

struct CollectionState {
  core::Document options;
  std::vector<core::Document> docs;
  std::map<std::string, std::int64_t> index_entries;  // index name -> entries
  bool operator==(const CollectionState&) const = default;
};

using HomeState = std::map<std::pair<std::string, std::string>, CollectionState>;

inline void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("reading the home's state: " + what);
}

inline HomeState home_state(wt::WtSession& session) {
  HomeState state;
  auto catalog = session.open_cursor(kCollectionsTable);
  check(catalog.has_value(), "catalog cursor");
  auto walked = for_each_row(*catalog, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = row.get_key_ss();
    check(key.has_value(), "catalog key");
    state[{std::get<0>(*key), std::get<1>(*key)}];
    return true;
  });
  check(walked.has_value(), "catalog walk");
  for (auto& [name, collection] : state) {
    const auto& [db, coll] = name;
    auto meta = get_collection_meta(session, db, coll);
    check(meta && *meta, "catalog row");
    collection.options = **meta;
    collection.options.remove("uuid");
    auto docs = scan_collection_docs(session, db, coll);
    check(docs.has_value(), "documents");
    for (const core::Bytes& bytes : *docs) {
      auto doc = core::decode_document(bytes);
      check(doc.has_value(), "document bytes");
      collection.docs.push_back(std::move(*doc));
    }
    auto specs = load_index_specs(session, db, coll);
    check(specs.has_value(), "index specs");
    for (const IndexSpec& spec : *specs) collection.index_entries[spec.name] = 0;
  }
  auto entries = session.open_cursor(kIndexEntriesTable);
  check(entries.has_value(), "index entries cursor");
  walked = for_each_row(*entries, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = row.get_key_sssu();
    check(key.has_value(), "index entry key");
    auto found = state.find({std::get<0>(*key), std::get<1>(*key)});
    check(found != state.end(), "an index entry outside every collection");
    auto index = found->second.index_entries.find(std::get<2>(*key));
    check(index != found->second.index_entries.end(), "an index entry of no index");
    ++index->second;
    return true;
  });
  check(walked.has_value(), "index entry walk");
  return state;
}

inline HomeState state_of(Storage& storage) {
  auto session = storage.conn->open_session();
  check(session.has_value(), "session");
  return home_state(*session);
}

// Every commit reaches the log file before it returns, so a process that
// ends at once keeps all it wrote.
inline const std::string kSyncedConfig =
    std::string(kDefaultWtConfig) + ",transaction_sync=(enabled=true,method=none)";

// A handle on the home with kSyncedConfig, no background checkpoint during a
// test and no final checkpoint at close.
inline StorageHandle open_synced(const std::string& home, bool nonlogged,
                                            bool oplog_async = false) {
  StorageOptions options;
  options.oplog_async = oplog_async;
  options.config = kSyncedConfig;
  options.data_nonlogged = nonlogged;
  options.checkpoint_seconds = 3600;
  options.durable = false;
  auto opened = open_storage(home, options);
  if (!opened) throw std::runtime_error(opened.error().display());
  return std::move(*opened);
}

// Where two states part, one line per collection; empty when they agree.
inline std::string state_difference(const HomeState& got, const HomeState& want) {
  std::string text;
  auto name_of = [](const auto& key) { return key.first + "." + key.second; };
  for (const auto& [key, state] : got) {
    auto other = want.find(key);
    if (other == want.end()) {
      text += name_of(key) + " is there and should not be\n";
    } else if (!(state == other->second)) {
      text += name_of(key) + " differs: " + std::to_string(state.docs.size()) + " documents, " +
              std::to_string(other->second.docs.size()) + " expected\n";
    }
  }
  for (const auto& [key, state] : want) {
    if (!got.contains(key)) text += name_of(key) + " is missing\n";
  }
  return text;
}

}  // namespace orvandel::storage::testing_support

// The catalog held in memory: per collection an immutable snapshot of what
// its catalog rows say (existence, options, UUID, index specs with their
// multikey marks), so that a call need not read and parse the rows again.
//
// Coherence. Every writer of catalog rows (collection rows and index rows)
// calls note_catalog_change before it writes, inside a CatalogChangeScope:
// one per thread, opened by an operation before its session's transaction
// begins and closed after that transaction committed or rolled back (the
// write frame opens one per attempt, reads one per read, DDL one per
// operation; a scope opened while one is open on the thread does nothing).
// The cache keeps one state word: a generation, bumped when a scope that
// changed something opens (at its first change) and when it closes, and the
// count of such scopes open. A closing scope drops the entries of the
// collections it changed.
//
// A scope takes a ticket, the state word, before its transaction begins.
// While the state word still equals the ticket and no change was open at the
// ticket, the committed catalog has not changed since before the
// transaction's snapshot, so an entry found in the cache describes exactly
// what that snapshot holds: a query plan made from it never names an index
// whose entries the snapshot lacks, nor misses a multikey mark the snapshot's
// entries need. Otherwise, and on a miss, the rows are read in the caller's
// session; the result is kept only when the state word still equals the
// ticket, so a loader that read under an older generation never installs
// its result. A thread whose scope changed the catalog reads the rows (its
// own uncommitted changes included) until the scope closes. Without a scope
// the rows are read and nothing is kept.
//
// Rows written with no scope open on the thread (tools and tests writing rows
// directly) make every cache in the process forget all its entries; such a
// write must commit before any other thread reads the catalog.
//
// Thread: any. Lock order: the cache's mutex is taken last, only around map
// lookups and updates, never while WiredTiger runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/common/catalog.hpp"
#include "storage/common/errors.hpp"
#include "storage/index/catalog.hpp"
#include "storage/oplog/entries.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// What the catalog rows of one collection say, as of one snapshot.
struct CollectionCatalog {
  bool exists = false;
  CollectionMeta meta;                      // the row's document; empty without a row
  CollectionOplogOptions oplog;             // oplog_options_of(meta)
  std::vector<IndexSpec> indexes;           // catalog order, as load_index_specs
  std::vector<IndexWriteSpec> write_specs;  // the same, as collect_index_write_specs
};

using CatalogSnapshot = std::shared_ptr<const CollectionCatalog>;

// Reads and parses the rows in the session (no cache).
Result<CatalogSnapshot> load_collection_catalog(wt::WtSession& session, std::string_view db,
                                                std::string_view coll);

// The collection's catalog as the session's transaction sees it: from the
// cache of the thread's scope when that is valid (see the file comment),
// otherwise read from the rows (and kept when allowed and the collection
// exists).
Result<CatalogSnapshot> collection_catalog(wt::WtSession& session, std::string_view db,
                                           std::string_view coll);

// collection_catalog after ensure_collection (the implicit creation): the
// returned catalog says the collection exists.
Result<CatalogSnapshot> ensured_collection_catalog(wt::WtSession& session, std::string_view db,
                                                   std::string_view coll, bool data_nonlogged);

// Called by every writer of a catalog row of (db, coll), before it writes.
void note_catalog_change(std::string_view db, std::string_view coll);

class CatalogCache {
 public:
  CatalogCache() = default;
  CatalogCache(const CatalogCache&) = delete;
  CatalogCache& operator=(const CatalogCache&) = delete;

  // How many collections have an entry (for tests).
  std::size_t size() const;
  // Whether (db, coll) has an entry (for tests).
  bool holds(std::string_view db, std::string_view coll) const;

 private:
  friend class CatalogChangeScope;
  friend void note_catalog_change(std::string_view, std::string_view);
  friend Result<CatalogSnapshot> collection_catalog(wt::WtSession&, std::string_view,
                                                    std::string_view);

  struct Key {
    std::string db;
    std::string coll;
  };
  struct KeyView {
    std::string_view db;
    std::string_view coll;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const KeyView& key) const noexcept;
    std::size_t operator()(const Key& key) const noexcept {
      return (*this)(KeyView{key.db, key.coll});
    }
  };
  struct KeyEqual {
    using is_transparent = void;
    static KeyView view(const Key& key) { return {key.db, key.coll}; }
    static KeyView view(const KeyView& key) { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return view(a).db == view(b).db && view(a).coll == view(b).coll;
    }
  };
  struct Entry {
    CatalogSnapshot catalog;
    std::uint64_t epoch;  // of the process-wide unscoped writes, at install
  };
  // What a ticket records: the state word and the process-wide epoch.
  struct Ticket {
    std::uint64_t state = 0;
    std::uint64_t epoch = 0;
    bool operator==(const Ticket&) const = default;
  };

  Ticket ticket() const;

  mutable std::shared_mutex mutex_;
  // generation << kOpenBits | scopes open with a change.
  std::atomic<std::uint64_t> state_{0};
  std::unordered_map<Key, Entry, KeyHash, KeyEqual> entries_;  // guarded by mutex_
};

// See the file comment. Not movable; lives on the stack of one thread.
class CatalogChangeScope {
 public:
  explicit CatalogChangeScope(CatalogCache& cache);
  CatalogChangeScope(const CatalogChangeScope&) = delete;
  CatalogChangeScope& operator=(const CatalogChangeScope&) = delete;
  ~CatalogChangeScope();

 private:
  friend void note_catalog_change(std::string_view, std::string_view);
  friend Result<CatalogSnapshot> collection_catalog(wt::WtSession&, std::string_view,
                                                    std::string_view);

  CatalogCache& cache_;
  bool outermost_;
  bool changed_ = false;
  CatalogCache::Ticket ticket_;
  std::vector<CatalogCache::Key> changed_keys_;
};

}  // namespace orvandel::storage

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


namespace orvandel::storage {

// What the catalog rows of one collection say (index/collection_catalog.hpp,
// which reads them and decides what is kept).
struct CollectionCatalog;

using CatalogSnapshot = std::shared_ptr<const CollectionCatalog>;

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
  friend class CatalogLookup;
  friend void note_catalog_change(std::string_view, std::string_view);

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

  // Guards entries_: shared by lookups, exclusive for installs and
  // invalidations. A reader-writer lock, which CheckedMutex is not.
  mutable std::shared_mutex mutex_;
  // generation << kOpenBits | scopes open with a change.
  std::atomic<std::uint64_t> state_{0};
  std::unordered_map<Key, Entry, KeyHash, KeyEqual> entries_;  // guarded by mutex_
};

// A lookup the thread's scope allows: its cache, and the ticket taken when
// the scope opened.
class CatalogLookup {
 public:
  // The kept catalog of (db, coll) when it is valid for this ticket (see the
  // file comment); null when the rows must be read.
  CatalogSnapshot find(std::string_view db, std::string_view coll) const;
  // Keeps `catalog`, just read from the rows of (db, coll), when the state
  // word still equals the ticket.
  void keep(std::string_view db, std::string_view coll, CatalogSnapshot catalog) const;

 private:
  friend std::optional<CatalogLookup> catalog_lookup();
  CatalogLookup(CatalogCache& cache, CatalogCache::Ticket ticket)
      : cache_(&cache), ticket_(ticket) {}

  CatalogCache* cache_;
  CatalogCache::Ticket ticket_;
};

// The lookup of the thread's scope; none when the rows must be read: without
// a scope, once the scope changed the catalog, or when a change was open at
// its ticket.
std::optional<CatalogLookup> catalog_lookup();

// See the file comment. Not movable; lives on the stack of one thread.
class CatalogChangeScope {
 public:
  explicit CatalogChangeScope(CatalogCache& cache);
  CatalogChangeScope(const CatalogChangeScope&) = delete;
  CatalogChangeScope& operator=(const CatalogChangeScope&) = delete;
  ~CatalogChangeScope();

 private:
  friend void note_catalog_change(std::string_view, std::string_view);
  friend std::optional<CatalogLookup> catalog_lookup();

  CatalogCache& cache_;
  bool outermost_;
  bool changed_ = false;
  CatalogCache::Ticket ticket_;
  std::vector<CatalogCache::Key> changed_keys_;
};

}  // namespace orvandel::storage

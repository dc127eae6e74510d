// The catalog held in memory: per collection an immutable snapshot of what
// its catalog rows say (existence, options, UUID, index specs with their
// multikey marks), so that a call need not read and parse the rows again.
//
// Coherence. Every read of the cache and every write of catalog rows
// (collection rows and index rows) goes through a CatalogChangeScope, passed
// by reference to whoever reads or writes: a writer calls note_change before
// it writes. An operation opens its scope before the transaction its reads
// and changes run in begins, and closes it after that transaction committed
// or rolled back: the write frame's attempt owns one per attempt
// (write/attempt.hpp), a read makes one per read, and DDL, recovery and
// replay make one for the work they do outside a write frame. Every writer
// must be handed a scope, so there are no unnoted writes: a test or tool
// that writes rows directly opens a scope on the handle's cache, and the
// open's format migration, which runs before the handle and its cache
// exist, notes its rows in a cache of its own that nothing reads.
//
// The cache keeps one state word: a generation, bumped when a scope that
// changed something opens its change (at its first note_change) and when it
// closes, and the count of such scopes open. A closing scope drops the
// entries of the collections it changed.
//
// A scope takes a ticket, the state word, when it opens. While the state
// word still equals the ticket and no change was open at the ticket, the
// committed catalog has not changed since before the transaction's
// snapshot, so an entry found in the cache describes exactly what that
// snapshot holds: a query plan made from it never names an index whose
// entries the snapshot lacks, nor misses a multikey mark the snapshot's
// entries need. Otherwise, and on a miss, the rows are read in the caller's
// session; the result is kept only when the state word still equals the
// ticket, so a loader that read under an older generation never installs
// its result. A scope that changed the catalog reads the rows (its own
// uncommitted changes included) until it closes.
//
// Scopes are independent of each other, several may be open on one thread
// at once (a DDL operation's own scope and its write frame attempt's, say),
// and each follows the rules above alone: a scope opened while another one
// (on any thread) has an open change reads rows, and a scope whose ticket
// is older than another scope's change or close reads rows too. So whatever
// the nesting, no scope is served an entry its snapshot may not hold.
//
// Thread: a scope is used by the one thread that opened it; the cache by
// any. Lock order: the cache's mutex is taken last, only around map lookups
// and updates, never while WiredTiger runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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

  // Guards entries_: shared by lookups, exclusive for installs and
  // invalidations. A reader-writer lock, which CheckedMutex is not.
  mutable std::shared_mutex mutex_;
  // generation << kOpenBits | scopes open with a change.
  std::atomic<std::uint64_t> state_{0};
  std::unordered_map<Key, CatalogSnapshot, KeyHash, KeyEqual> entries_;  // guarded by mutex_
};

// See the file comment. Not movable; lives on the stack of one thread (or in
// a write attempt there) and is passed down by reference.
class CatalogChangeScope {
 public:
  // Takes the ticket: open the scope before the transaction whose reads it
  // serves begins.
  explicit CatalogChangeScope(CatalogCache& cache);
  CatalogChangeScope(const CatalogChangeScope&) = delete;
  CatalogChangeScope& operator=(const CatalogChangeScope&) = delete;
  // Close after the transaction that holds the scope's changes committed or
  // rolled back.
  ~CatalogChangeScope();

  // Called by every writer of a catalog row of (db, coll), before it writes.
  void note_change(std::string_view db, std::string_view coll);

  // The kept catalog of (db, coll) when this scope may be served it (see the
  // file comment); null when the rows must be read.
  CatalogSnapshot find(std::string_view db, std::string_view coll) const;
  // Keeps `catalog`, just read from the rows of (db, coll) in this scope's
  // transaction, when this scope may be served kept entries and the state
  // word still equals its ticket.
  void keep(std::string_view db, std::string_view coll, CatalogSnapshot catalog) const;

 private:
  // Whether kept entries may serve this scope at all: it changed nothing and
  // no change was open at its ticket.
  bool may_use_kept() const;

  CatalogCache& cache_;
  const std::uint64_t ticket_;
  bool changed_ = false;
  std::vector<CatalogCache::Key> changed_keys_;
};

}  // namespace orvandel::storage

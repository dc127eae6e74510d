// CollectionLocks: the registry of per-collection write locks.
//
// One CheckedMutex per (database, collection), created unlocked on first request and
// never removed (not on drop, rename or database drop), so that every writer
// of a name meets the same lock for as long as the storage handle lives. The
// registry's own mutex is held only while an entry is found or made, never
// while a collection lock is taken or WiredTiger runs. Callers lock and unlock
// the returned mutex themselves; the shared handle keeps it alive after the
// registry mutex is released. Where these locks stand in the storage's lock
// order: locks.hpp. Any thread may call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "storage/common/locks.hpp"

namespace orvandel::storage {

// The write lock of one collection: held by a write attempt, or by a
// catalog change, over the collection's rows and its catalog entry.
using CollectionLock = CheckedMutex;

class CollectionLocks {
 public:
  std::shared_ptr<CollectionLock> get(std::string_view db, std::string_view coll);
  // How many pairs have an entry (for tests and diagnostics).
  std::size_t size() const;

 private:
  struct Key {
    std::string db;
    std::string coll;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  // Guards locks_ (the registry only: never held while a collection lock
  // is taken).
  mutable CheckedMutex mutex_;
  std::unordered_map<Key, std::shared_ptr<CollectionLock>, KeyHash> locks_;
};

}  // namespace orvandel::storage

// CollectionLocks: the registry of per-collection write locks.
//
// One mutex per (database, collection), created unlocked on first request and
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
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvandel::storage {

class CollectionLocks {
 public:
  std::shared_ptr<std::mutex> get(std::string_view db, std::string_view coll);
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

  mutable std::mutex mutex_;
  std::unordered_map<Key, std::shared_ptr<std::mutex>, KeyHash> locks_;
};

}  // namespace orvandel::storage

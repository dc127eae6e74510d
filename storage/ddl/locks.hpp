// Taking several collection write locks at once, for the operations that
// touch more than one collection. Callers pass their lists in ascending
// (database, collection) byte order without repeats (the storage's lock
// order); these routines neither sort nor remove duplicates.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/common/collection_locks.hpp"

namespace orvandel::storage {

class Storage;

using CollectionLockHandles = std::vector<std::shared_ptr<CollectionLock>>;

// Held locks, released together when the object goes.
class HeldCollectionLocks {
 public:
  HeldCollectionLocks() = default;
  HeldCollectionLocks(HeldCollectionLocks&&) noexcept = default;
  HeldCollectionLocks& operator=(HeldCollectionLocks&&) noexcept = default;
  ~HeldCollectionLocks() = default;
  std::size_t size() const { return held_.size(); }

 private:
  friend HeldCollectionLocks lock_collection_locks(CollectionLockHandles handles);
  // Declared before `held_` so the mutexes outlive their locks.
  CollectionLockHandles handles_;
  std::vector<std::unique_lock<CollectionLock>> held_;
};

// The lock of (db, name) for each name, in list order.
CollectionLockHandles collection_locks_for_db(Storage& storage,
                                              const std::vector<std::string>& names,
                                              std::string_view db);
// The lock of each (db, coll), in list order.
CollectionLockHandles collection_locks_for_namespaces(
    Storage& storage, const std::vector<std::pair<std::string, std::string>>& namespaces);
// The namespaces in the storage's lock order: ascending (database,
// collection) byte order, each once.
std::vector<std::pair<std::string, std::string>> namespaces_in_lock_order(
    std::vector<std::pair<std::string, std::string>> namespaces);
// Locks each handle in list order, waiting as long as it takes.
HeldCollectionLocks lock_collection_locks(CollectionLockHandles handles);

}  // namespace orvandel::storage

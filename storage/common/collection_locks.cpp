/*
 * Finds or makes the lock of a (database, collection) pair, with the registry mutex held for the
 * whole lookup.
 */
#include "storage/common/collection_locks.hpp"

#include <functional>

namespace orvandel::storage {

std::size_t CollectionLocks::KeyHash::operator()(const Key& key) const noexcept {
  std::size_t h = std::hash<std::string>{}(key.db);
  return h ^ (std::hash<std::string>{}(key.coll) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::shared_ptr<CollectionLock> CollectionLocks::get(std::string_view db, std::string_view coll) {
  std::scoped_lock guard(mutex_);
  auto [it, inserted] = locks_.try_emplace(Key{std::string(db), std::string(coll)});
  // Only a new pair allocates a lock; later calls get the same handle, which is what makes writers
  // of one name exclude each other.
  if (inserted) it->second = std::make_shared<CollectionLock>();
  return it->second;
}

std::size_t CollectionLocks::size() const {
  std::scoped_lock guard(mutex_);
  return locks_.size();
}

}  // namespace orvandel::storage

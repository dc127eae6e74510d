/*
 * Turns lists of collection names into lock handles and then into held locks. A caller with mixed
 * namespaces puts them in order first, fetches the handles, and locks them last; the order of the
 * list carries through unchanged to the locking.
 */
#include "storage/ddl/locks.hpp"

#include <algorithm>

#include "storage/common/storage.hpp"

namespace orvandel::storage {

CollectionLockHandles collection_locks_for_db(Storage& storage,
                                              const std::vector<std::string>& names,
                                              std::string_view db) {
  CollectionLockHandles handles;
  handles.reserve(names.size());
  for (const std::string& name : names) handles.push_back(storage.collection_lock(db, name));
  return handles;
}

CollectionLockHandles collection_locks_for_namespaces(
    Storage& storage, const std::vector<std::pair<std::string, std::string>>& namespaces) {
  CollectionLockHandles handles;
  handles.reserve(namespaces.size());
  for (const auto& [db, coll] : namespaces) handles.push_back(storage.collection_lock(db, coll));
  return handles;
}

std::vector<std::pair<std::string, std::string>> namespaces_in_lock_order(
    std::vector<std::pair<std::string, std::string>> namespaces) {
  std::sort(namespaces.begin(), namespaces.end());
  // Only neighbours are compared, so the sort must come first: (b,x), (a,y), (b,x) becomes (a,y),
  // (b,x). A repeat left in would lock one collection twice.
  namespaces.erase(std::unique(namespaces.begin(), namespaces.end()), namespaces.end());
  return namespaces;
}

HeldCollectionLocks lock_collection_locks(CollectionLockHandles handles) {
  HeldCollectionLocks held;
  held.held_.reserve(handles.size());
  for (const auto& handle : handles) held.held_.emplace_back(*handle);
  // Each held lock refers to the lock object itself, not to the handle vector, so moving the
  // handles afterwards is sound.
  held.handles_ = std::move(handles);
  return held;
}

}  // namespace orvandel::storage

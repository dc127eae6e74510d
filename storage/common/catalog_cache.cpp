/*
 * Keeps the catalog cache's packed state word and its entry map in step. A scope copies the word
 * when it is built; its first noted change and its closing each move the word on, so find and keep
 * act only while the copy still matches. Lookups share the mutex, while installs and the closing's
 * erasures take it exclusively.
 */
#include "storage/common/catalog_cache.hpp"

#include <functional>
#include <mutex>
#include <utility>

namespace orvandel::storage {
namespace {

constexpr unsigned kOpenBits = 20;
constexpr std::uint64_t kOpenMask = (std::uint64_t{1} << kOpenBits) - 1;
constexpr std::uint64_t kGeneration = std::uint64_t{1} << kOpenBits;

}  // namespace

std::size_t CatalogCache::KeyHash::operator()(const KeyView& key) const noexcept {
  const std::size_t h = std::hash<std::string_view>{}(key.db);
  return h ^
         (std::hash<std::string_view>{}(key.coll) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::size_t CatalogCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

bool CatalogCache::holds(std::string_view db, std::string_view coll) const {
  std::shared_lock lock(mutex_);
  return entries_.contains(KeyView{db, coll});
}

CatalogChangeScope::CatalogChangeScope(CatalogCache& cache)
    : cache_(cache), ticket_(cache.state_.load(std::memory_order_acquire)) {}

CatalogChangeScope::~CatalogChangeScope() {
  if (!changed_) return;
  // The erasures and the step of the state word share one exclusive lock, so no lookup can match
  // the new word and still meet a stale entry.
  std::unique_lock lock(cache_.mutex_);
  for (const CatalogCache::Key& key : changed_keys_) cache_.entries_.erase(key);
  // One generation on, one open change fewer.
  cache_.state_.fetch_add(kGeneration - 1, std::memory_order_acq_rel);
}

void CatalogChangeScope::note_change(std::string_view db, std::string_view coll) {
  if (!changed_) {
    changed_ = true;
    // From 0 the word becomes 2^20 + 1: generation 1, one change open. The closing adds 2^20 - 1,
    // which leaves generation 2 with none open. No mutex is taken here, so a keep that has just
    // passed its check may still install an entry; the closing erases it if its collection was
    // changed.
    cache_.state_.fetch_add(kGeneration + 1, std::memory_order_acq_rel);
  }
  for (const CatalogCache::Key& key : changed_keys_) {
    if (key.db == db && key.coll == coll) return;
  }
  changed_keys_.push_back(CatalogCache::Key{std::string(db), std::string(coll)});
}

bool CatalogChangeScope::may_use_kept() const {
  return !changed_ && (ticket_ & kOpenMask) == 0;
}

CatalogSnapshot CatalogChangeScope::find(std::string_view db, std::string_view coll) const {
  if (!may_use_kept()) return nullptr;
  std::shared_lock lock(cache_.mutex_);
  auto found = cache_.entries_.find(CatalogCache::KeyView{db, coll});
  if (found != cache_.entries_.end() &&
      cache_.state_.load(std::memory_order_acquire) == ticket_) {
    return found->second;
  }
  return nullptr;
}

void CatalogChangeScope::keep(std::string_view db, std::string_view coll,
                              CatalogSnapshot catalog) const {
  if (!may_use_kept()) return;
  std::unique_lock lock(cache_.mutex_);
  if (cache_.state_.load(std::memory_order_acquire) == ticket_) {
    cache_.entries_.insert_or_assign(CatalogCache::Key{std::string(db), std::string(coll)},
                                     std::move(catalog));
  }
}

}  // namespace orvandel::storage

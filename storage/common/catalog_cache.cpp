#include "storage/common/catalog_cache.hpp"

#include <functional>
#include <mutex>
#include <utility>

namespace orvandel::storage {
namespace {

constexpr unsigned kOpenBits = 20;
constexpr std::uint64_t kOpenMask = (std::uint64_t{1} << kOpenBits) - 1;
constexpr std::uint64_t kGeneration = std::uint64_t{1} << kOpenBits;

// Bumped by every catalog row written without a scope on its thread.
std::atomic<std::uint64_t> unscoped_epoch{0};

thread_local CatalogChangeScope* thread_scope = nullptr;

}  // namespace

std::size_t CatalogCache::KeyHash::operator()(const KeyView& key) const noexcept {
  const std::size_t h = std::hash<std::string_view>{}(key.db);
  return h ^
         (std::hash<std::string_view>{}(key.coll) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

CatalogCache::Ticket CatalogCache::ticket() const {
  // The state word first: an epoch read after it is at least as new.
  const std::uint64_t state = state_.load(std::memory_order_acquire);
  return Ticket{state, unscoped_epoch.load(std::memory_order_acquire)};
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
    : cache_(cache), outermost_(thread_scope == nullptr) {
  if (!outermost_) return;
  ticket_ = cache_.ticket();
  thread_scope = this;
}

CatalogChangeScope::~CatalogChangeScope() {
  if (!outermost_) return;
  thread_scope = nullptr;
  if (!changed_) return;
  std::unique_lock lock(cache_.mutex_);
  for (const CatalogCache::Key& key : changed_keys_) cache_.entries_.erase(key);
  // One generation on, one open change fewer.
  cache_.state_.fetch_add(kGeneration - 1, std::memory_order_acq_rel);
}

void note_catalog_change(std::string_view db, std::string_view coll) {
  CatalogChangeScope* scope = thread_scope;
  if (scope == nullptr) {
    unscoped_epoch.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  if (!scope->changed_) {
    scope->changed_ = true;
    scope->cache_.state_.fetch_add(kGeneration + 1, std::memory_order_acq_rel);
  }
  for (const CatalogCache::Key& key : scope->changed_keys_) {
    if (key.db == db && key.coll == coll) return;
  }
  scope->changed_keys_.push_back(CatalogCache::Key{std::string(db), std::string(coll)});
}

std::optional<CatalogLookup> catalog_lookup() {
  CatalogChangeScope* scope = thread_scope;
  if (scope == nullptr || scope->changed_ || (scope->ticket_.state & kOpenMask) != 0) {
    return std::nullopt;
  }
  return CatalogLookup(scope->cache_, scope->ticket_);
}

CatalogSnapshot CatalogLookup::find(std::string_view db, std::string_view coll) const {
  std::shared_lock lock(cache_->mutex_);
  auto found = cache_->entries_.find(CatalogCache::KeyView{db, coll});
  if (found != cache_->entries_.end() && found->second.epoch == ticket_.epoch &&
      cache_->ticket() == ticket_) {
    return found->second.catalog;
  }
  return nullptr;
}

void CatalogLookup::keep(std::string_view db, std::string_view coll,
                         CatalogSnapshot catalog) const {
  std::unique_lock lock(cache_->mutex_);
  if (cache_->ticket() == ticket_) {
    cache_->entries_.insert_or_assign(CatalogCache::Key{std::string(db), std::string(coll)},
                                      CatalogCache::Entry{std::move(catalog), ticket_.epoch});
  }
}

}  // namespace orvandel::storage

/*
 * Collects one write attempt's entries in an item ready to send, and recycles such lists through a
 * pool. slot hands out the buffer at position count_, the caller fills it, and push_slot makes it
 * part of the list. Positions from count_ on may still hold data of an earlier attempt, so item
 * trims them before the hand-off sends it.
 */
#include "storage/oplog/pending_entries.hpp"

#include <mutex>

#include "storage/common/doc_rows.hpp"

namespace orvandel::storage {
namespace {

// `bytes` into `slot`: copied when the slot's buffer holds them, else the
// buffers are exchanged.
void adopt(core::Bytes& slot, core::Bytes& bytes) {
  // Copying keeps the slot's buffer for reuse; the swap brings in the larger buffer without
  // allocating.
  if (slot.capacity() >= bytes.size()) {
    slot.assign(bytes);
  } else {
    slot.swap(bytes);
  }
}

}  // namespace

core::Bytes& PendingOplogEntries::slot() {
  // Until push_slot runs, another call returns this same buffer, emptied again.
  if (count_ < item_.entries.size()) {
    core::Bytes& reused = item_.entries[count_];
    reused.clear();
    return reused;
  }
  return item_.entries.emplace_back();
}

void PendingOplogEntries::push_slot(std::optional<core::Bytes> pre_image) {
  if (count_ < item_.pre_images.size()) {
    item_.pre_images[count_] = std::move(pre_image);
  } else {
    item_.pre_images.push_back(std::move(pre_image));
  }
  ++count_;
}

std::uint64_t PendingOplogEntries::byte_size_estimate() const {
  std::uint64_t total = kOplogStampBytes * count_;
  for (std::size_t i = 0; i < count_; ++i) {
    total += item_.entries[i].size();
    if (item_.pre_images[i]) total += item_.pre_images[i]->size();
  }
  return total;
}

void PendingOplogEntries::push(OplogEntryInput entry, std::optional<core::Bytes> pre_image) {
  if (auto* bytes = std::get_if<core::Bytes>(&entry)) {
    adopt(slot(), *bytes);
    push_slot(std::move(pre_image));
    return;
  }
  core::Document& doc = std::get<core::Document>(entry);
  if (!doc.contains("ts") && !doc.contains("wall")) {
    // Stamping the encoded document later gives what finishing it would.
    if (auto encoded = encode_doc_id_first(doc)) {
      adopt(slot(), *encoded);
      push_slot(std::move(pre_image));
      return;
    }
  }
  // Keeps an empty buffer at this position, so that entries, pre-images and documents_ go by the
  // same indexes.
  slot();
  documents_.emplace_back(count_, std::move(doc));
  push_slot(std::move(pre_image));
}

core::Document* PendingOplogEntries::document_at(std::size_t index) {
  for (auto& [position, doc] : documents_) {
    if (position == index) return &doc;
  }
  return nullptr;
}

AsyncOplogItem& PendingOplogEntries::item() {
  item_.entries.resize(count_);
  item_.pre_images.resize(count_);
  return item_;
}

void PendingOplogEntries::clear() {
  // Old bytes and pre-images stay in item_ until overwritten; the count alone hides them.
  count_ = 0;
  documents_.clear();
}

namespace {

// Enough for every writer thread a server runs at once.
constexpr std::size_t kMaxSpareLists = 64;

}  // namespace

std::unique_ptr<PendingOplogEntries> PendingListPool::lease() {
  {
    std::scoped_lock guard(mutex_);
    if (!spare_.empty()) {
      std::unique_ptr<PendingOplogEntries> list = std::move(spare_.back());
      spare_.pop_back();
      return list;
    }
  }
  return std::make_unique<PendingOplogEntries>();
}

void PendingListPool::give_back(std::unique_ptr<PendingOplogEntries> list) {
  // `list` must not be null. It is emptied before locking, so freeing its documents holds up no
  // other thread.
  list->clear();
  std::scoped_lock guard(mutex_);
  if (spare_.size() < kMaxSpareLists) spare_.push_back(std::move(list));
}

}  // namespace orvandel::storage

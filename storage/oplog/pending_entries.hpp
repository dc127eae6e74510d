// The oplog entries of one write attempt (oplog/attempt.hpp) waiting
// (asynchronous oplog) until the attempt commits and the hand-off numbers
// them.
//
// They are kept as the item the hand-off sends: an encoded entry is written
// into the buffer the item already has for its position, and after a send
// the list takes over a spare item of the drainer's (async_queue.hpp). The
// attempts lease their lists from a pool and give them back as they end, so
// a steady writer allocates nothing for its entries and never frees what a
// drainer allocated, nor a drainer what the writer did.
//
// A document entry is encoded when it arrives, unless it holds `ts` or
// `wall` (those are stamped where they stand) or cannot be encoded (the
// hand-off reports it): such a document waits as it is, and the hand-off
// finishes every entry of the list itself.
//
// Thread: the owning write attempt only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/locks.hpp"
#include "storage/oplog/async_queue.hpp"
#include "storage/oplog/entry_input.hpp"

namespace orvandel::storage {

class PendingOplogEntries {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

  // The buffer of the next entry, emptied; push_slot adds it to the list.
  core::Bytes& slot();
  void push_slot(std::optional<core::Bytes> pre_image);

  // Appends an entry given as bytes or as a document.
  void push(OplogEntryInput entry, std::optional<core::Bytes> pre_image);

  // What the item will hold once sent (async_item_byte_size and the
  // stamps), counting a document that waits as it is (rare) as its stamps
  // alone.
  std::uint64_t byte_size_estimate() const;

  // Documents the hand-off must finish itself (see above).
  bool has_documents() const { return !documents_.empty(); }
  // The document waiting at position `index`, if any.
  core::Document* document_at(std::size_t index);

  // The item holding exactly the list's entries and pre-images; the caller
  // fills in the rest and sends it, then calls clear.
  AsyncOplogItem& item();
  // Empties the list, keeping the buffers.
  void clear();

 private:
  AsyncOplogItem item_;  // entries and pre_images hold at least count_ positions
  std::size_t count_ = 0;
  std::vector<std::pair<std::size_t, core::Document>> documents_;
};

// The lists that ended write attempts gave back, for the next attempts to
// lease with their buffers. Thread: any.
class PendingListPool {
 public:
  // A spare list, emptied; a new one when none is spare.
  std::unique_ptr<PendingOplogEntries> lease();
  // Keeps `list` for a later lease (up to a few dozen; the rest are freed).
  void give_back(std::unique_ptr<PendingOplogEntries> list);

 private:
  // Guards spare_.
  CheckedMutex mutex_;
  std::vector<std::unique_ptr<PendingOplogEntries>> spare_;  // guarded by mutex_
};

}  // namespace orvandel::storage

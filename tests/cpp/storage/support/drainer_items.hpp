// Oplog entries handed straight to a drainer of the asynchronous oplog, as a
// write's hand-off would, for tests that look at what the drainer does with
// them.
#pragma once

#include <cstdint>

#include "storage/common/storage.hpp"

namespace orvandel::testing {

// Numbers one entry (an empty document) and hands it to its drainer;
// returns its number.
std::int64_t hand_entry_to_drainer(storage::Storage& storage);

// Waits (20 s at most) until the drainers hold no bytes; whether they did.
bool wait_for_empty_drain_queue(storage::Storage& storage);

}  // namespace orvandel::testing

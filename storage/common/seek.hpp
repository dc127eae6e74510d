// Positioning a cursor on the first row at or after the key it was given, the
// start of every walk over a key range (a collection's catalog rows, an
// index's entries, the entries of one key).
#pragma once

#include "storage/common/errors.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {

// True when the cursor now stands on the first row whose key is at or after
// the key set; false when there is none (an empty table included).
inline Result<bool> seek_at_or_after(wt::WtCursor& cursor) {
  auto near = cursor.search_near();
  if (!near) {
    if (near.error().code == wt::kNotFound) return false;
    return std::unexpected(StorageError::from_wt(near.error()));
  }
  if (*near >= 0) return true;
  return from_wt_result(cursor.next());
}

}  // namespace orvandel::storage

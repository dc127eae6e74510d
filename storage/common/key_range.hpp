// Walking a range of keys: one search puts a cursor on the first row at or
// after a key, then the cursor steps forward while the caller's visitor says
// the range still holds (a collection's catalog rows, an index's entries, the
// entries of one key, the rows of a namespace, sequence numbers from a start).
//
// A visitor is called on each row the cursor stands on and answers whether
// to go on: a bool, or a Result<bool> when it can fail, the failure ending
// the walk and returned as it is. The walks are templates so that a visitor
// inlines into the loop (index scans are on the query path). When a visitor
// stops the walk the cursor is left on the row it was called on; a walk that
// runs off the end of the table leaves the cursor past the last row.
// WiredTiger failures are converted by StorageError::from_wt.
#pragma once

#include <string_view>
#include <utility>

#include "storage/common/errors.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {

// Positions the cursor on the first row whose key is at or after the key set
// on it: true when it now stands on one, false when there is none (an empty
// table included).
inline Result<bool> seek_at_or_after(wt::WtCursor& cursor) {
  auto landed = cursor.search_near();
  if (!landed) {
    if (landed.error().code == wt::kNotFound) return false;
    return std::unexpected(StorageError::from_wt(landed.error()));
  }
  if (*landed >= 0) return true;
  return ORV_TRY(cursor.next());
}

// Visits the row the cursor stands on (none when `on_row` is false) and the
// rows after it, in key order, until the visitor stops or the table ends.
template <class Visit>
Result<void> walk_rows(wt::WtCursor& cursor, bool on_row, Visit&& visit) {
  while (on_row) {
    Result<bool> go_on = visit(cursor);
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    if (!*go_on) return {};
    on_row = ORV_TRY(cursor.next());
  }
  return {};
}

// Seeks to the key set on the cursor and walks from the row found.
template <class Visit>
Result<void> walk_at_or_after(wt::WtCursor& cursor, Visit&& visit) {
  auto at = ORV_TRY(seek_at_or_after(cursor));
  return walk_rows(cursor, at, visit);
}

// On a raw cursor (packed keys): walks the rows whose key begins with
// `prefix`, from the first at or after `from` (which begins with `prefix`).
// `visit(cursor, rest)` gets the key's bytes after the prefix in place, valid
// until the cursor moves.
template <class Visit>
Result<void> walk_raw_prefix(wt::WtCursor& cursor, std::string_view prefix,
                             std::string_view from, Visit&& visit) {
  cursor.set_key_raw(from);
  return walk_at_or_after(cursor, [&](wt::WtCursor& row) -> Result<bool> {
    auto key = ORV_TRY(row.get_key_raw_view());
    if (!key.starts_with(prefix)) return false;
    return visit(row, key.substr(prefix.size()));
  });
}

}  // namespace orvandel::storage

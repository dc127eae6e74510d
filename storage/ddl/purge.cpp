/*
 * Clears one collection's rows table by table, and reads its index catalog rows. Each table's
 * routine supplies small functions that set a start key, read a key and set one back;
 * remove_collection_rows uses them to gather keys through walk_collection_keys and then deletes
 * each row through remove_set_key. The walk depends on keys being sorted by database and
 * collection first, which keeps a collection's rows side by side. No transaction is opened here,
 * and the first error ends the work, leaving the remaining rows for a repeated call.
 */
#include "storage/ddl/purge.hpp"

#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>

#include "storage/documents.hpp"
#include "storage/table_access.hpp"
#include "storage/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

StorageError wt_error(const wt::WtError& error) { return StorageError::from_wt(error); }

// Walks the rows whose first two key columns are (db, coll), starting from
// the key the caller has set on the cursor (the smallest of the
// collection's keys). `visit(key)` receives each row's key tuple.
template <class GetKey, class Visit>
Result<void> walk_collection_keys(wt::WtCursor& cursor, std::string_view db,
                                  std::string_view coll, GetKey&& get_key, Visit&& visit) {
  // The start key need not exist as a row, so a near search is used instead of an exact one.
  // Not-found here means the table has no rows to land on, which counts as an empty collection.
  auto landed = cursor.search_near();
  if (!landed) {
    if (landed.error().code == wt::kNotFound) return {};
    return std::unexpected(wt_error(landed.error()));
  }
  bool on_row = true;
  // A negative result means the cursor landed on a key below the start key. With rows (a, x, 5)
  // and (a, y, 1) and a start at the lowest key of (a, y), it may land on the first row, and one
  // step forward reaches the second. If no row follows, on_row becomes false and the loop is
  // skipped.
  if (*landed < 0) {
    auto more = cursor.next();
    if (!more) return std::unexpected(wt_error(more.error()));
    on_row = *more;
  }
  while (on_row) {
    auto key = get_key(cursor);
    if (!key) return std::unexpected(wt_error(key.error()));
    // The first key of another collection ends the walk, since the sorted order leaves no more
    // matching rows beyond it. This test also covers a collection without rows, where the search
    // lands on a neighbour.
    if (std::get<0>(*key) != db || std::get<1>(*key) != coll) return {};
    // The visitor gets the cursor to read the row's value, but must leave it on that row, because
    // next() steps from there. An error it returns stops the walk and is passed on.
    if (auto visited = visit(cursor, *key); !visited) return visited;
    auto more = cursor.next();
    if (!more) return std::unexpected(wt_error(more.error()));
    on_row = *more;
  }
  return {};
}

// Searches for the key set on the cursor and removes the row; a row that is
// not there is skipped.
Result<void> remove_set_key(wt::WtCursor& cursor) {
  // The search makes a missing row visible before the removal is tried. Not-found from the removal
  // itself is treated the same way, so the result is success whenever the row is gone.
  if (auto found = cursor.search(); !found) {
    if (found.error().code == wt::kNotFound) return {};
    return std::unexpected(wt_error(found.error()));
  }
  if (auto removed = cursor.remove(); !removed) {
    if (removed.error().code == wt::kNotFound) return {};
    return std::unexpected(wt_error(removed.error()));
  }
  return {};
}

// Collects the keys of every row of the collection (from the start key that
// `set_start` sets), then removes the rows one by one. `get_key` reads a
// row's key tuple and `set_key` sets one back.
template <class SetStart, class GetKey, class SetKey>
Result<void> remove_collection_rows(wt::WtCursor& cursor, std::string_view db,
                                    std::string_view coll, SetStart&& set_start,
                                    GetKey&& get_key, SetKey&& set_key) {
  using Key = std::remove_cvref_t<decltype(*get_key(cursor))>;
  // Keys are gathered first because remove_set_key searches and so moves the same cursor, which
  // would lose the walk's place. The list holds one key per row, so its memory grows with the
  // collection.
  std::vector<Key> keys;
  if (auto set = set_start(cursor); !set) return std::unexpected(wt_error(set.error()));
  auto walked = walk_collection_keys(cursor, db, coll, get_key,
                                     [&](wt::WtCursor&, const Key& key) -> Result<void> {
                                       keys.push_back(key);
                                       return {};
                                     });
  // A failed walk returns before the first removal, so this table is still untouched.
  if (!walked) return walked;
  for (const Key& key : keys) {
    // Gives up the position left by the walk or by the previous removal before the next key is
    // set.
    if (auto reset = cursor.reset(); !reset) return std::unexpected(wt_error(reset.error()));
    if (auto set = set_key(cursor, key); !set) return std::unexpected(wt_error(set.error()));
    if (auto removed = remove_set_key(cursor); !removed) return removed;
  }
  return {};
}

// A table keyed (db, coll, signed 64-bit): the document shards and the
// natural table.
Result<void> purge_ssq(wt::WtCursor& cursor, std::string_view db, std::string_view coll) {
  return remove_collection_rows(
      cursor, db, coll,
      [&](wt::WtCursor& c) {
        // The lowest signed value is the start because the third column may be negative: starting
        // at 0 could pass over a row keyed -3.
        return c.set_key_ssq(db, coll, std::numeric_limits<std::int64_t>::min());
      },
      [](wt::WtCursor& c) { return c.get_key_ssq(); },
      [&](wt::WtCursor& c, const auto& key) { return c.set_key_ssq(db, coll, std::get<2>(key)); });
}

Result<void> purge_documents(wt::WtSession& session, std::string_view db, std::string_view coll) {
  auto cursor = open_cursor_if_exists(session, doc_table_uri(db, coll));
  // Two separate outcomes are unpacked: an error from opening the cursor, and then a successful
  // answer that holds no cursor because the table does not exist.
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  if (!*cursor) return {};
  return purge_ssq(**cursor, db, coll);
}

// Every index entry stored under the collection, whatever its index.
Result<void> purge_index_entries(wt::WtSession& session, std::string_view db,
                                 std::string_view coll) {
  auto cursor = session.open_cursor(kIndexEntriesTable);
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  return remove_collection_rows(
      *cursor, db, coll, [&](wt::WtCursor& c) { return c.set_key_sssu(db, coll, "", ""); },
      [](wt::WtCursor& c) { return c.get_key_sssu(); },
      [&](wt::WtCursor& c, const auto& key) {
        // Both remaining columns are needed to name one entry, since an index can have many
        // entries under the same third column.
        return c.set_key_sssu(db, coll, std::get<2>(key), std::get<3>(key));
      });
}

Result<void> purge_index_catalog(wt::WtSession& session, std::string_view db,
                                 std::string_view coll) {
  auto cursor = session.open_cursor(kIndexesTable);
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  return remove_collection_rows(
      *cursor, db, coll, [&](wt::WtCursor& c) { return c.set_key_sss(db, coll, ""); },
      [](wt::WtCursor& c) { return c.get_key_sss(); },
      [&](wt::WtCursor& c, const auto& key) { return c.set_key_sss(db, coll, std::get<2>(key)); });
}

Result<void> purge_natural(wt::WtSession& session, std::string_view db, std::string_view coll) {
  auto cursor = session.open_cursor(kNaturalTable);
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  // Shares purge_ssq with the document rows because both tables have the same key layout.
  return purge_ssq(*cursor, db, coll);
}

Result<void> purge_natural_seq(wt::WtSession& session, std::string_view db,
                               std::string_view coll) {
  auto cursor = session.open_cursor(kNaturalSeqTable);
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  return remove_collection_rows(
      *cursor, db, coll, [&](wt::WtCursor& c) { return c.set_key_ssu(db, coll, ""); },
      [](wt::WtCursor& c) { return c.get_key_ssu(); },
      [&](wt::WtCursor& c, const auto& key) { return c.set_key_ssu(db, coll, std::get<2>(key)); });
}

}  // namespace

Result<void> purge_collection_data(wt::WtSession& session, std::string_view db,
                                   std::string_view coll) {
  // A failure returns at once with the earlier tables already cleared. Calling again is harmless:
  // the cleared tables yield no keys, and the work goes on with what is left.
  if (auto done = purge_documents(session, db, coll); !done) return done;
  if (auto done = purge_index_entries(session, db, coll); !done) return done;
  if (auto done = purge_index_catalog(session, db, coll); !done) return done;
  if (auto done = purge_natural(session, db, coll); !done) return done;
  return purge_natural_seq(session, db, coll);
}

Result<void> remove_collection_row(wt::WtSession& session, std::string_view db,
                                   std::string_view coll) {
  auto cursor = session.open_cursor(kCollectionsTable);
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  // The key is complete, so the one row is addressed directly and no walk is needed.
  if (auto set = cursor->set_key_ss(db, coll); !set) return std::unexpected(wt_error(set.error()));
  return remove_set_key(*cursor);
}

Result<std::vector<std::pair<std::string, core::Bytes>>> load_index_catalog_rows(
    wt::WtSession& session, std::string_view db, std::string_view coll) {
  std::vector<std::pair<std::string, core::Bytes>> rows;
  auto cursor = session.open_cursor(kIndexesTable);
  if (!cursor) return std::unexpected(wt_error(cursor.error()));
  if (auto set = cursor->set_key_sss(db, coll, ""); !set) {
    return std::unexpected(wt_error(set.error()));
  }
  auto walked = walk_collection_keys(
      *cursor, db, coll, [](wt::WtCursor& c) { return c.get_key_sss(); },
      [&](wt::WtCursor& c, const auto& key) -> Result<void> {
        // The value is read while the cursor still stands on the row, as the next step of the walk
        // moves it away.
        auto value = c.get_value_u();
        if (!value) return std::unexpected(wt_error(value.error()));
        rows.emplace_back(std::get<2>(key), std::move(*value));
        return {};
      });
  // The walk's error is wrapped anew because its result type carries no value while this function
  // returns a list. Rows gathered before the error are discarded, so the caller gets the full list
  // or none.
  if (!walked) return std::unexpected(std::move(walked.error()));
  return rows;
}

}  // namespace orvandel::storage

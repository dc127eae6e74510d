// Clearing the stored rows of one collection, and reading its index catalog
// rows for a copy. Both run on the caller's session (without a transaction
// each removal commits by itself) and take no lock: the caller holds the
// DDL mutex and the collection's write lock.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// Removes, in this order, the collection's document rows (a shard table
// that does not exist holds none), its index entries and index catalog rows,
// its rows of table:orvandel_natural and its natural-sequence rows. The
// catalog row is not touched. Keys are read from the tables themselves, not
// decoded from values, so rows that do not decode (or entries whose index
// has no catalog row) go too. Each table's keys are collected before the
// first removal; a row already gone is skipped.
Result<void> purge_collection_data(wt::WtSession& session, std::string_view db,
                                   std::string_view coll);

// Removes the collection's catalog row; no row is no error.
Result<void> remove_collection_row(wt::WtSession& session, std::string_view db,
                                   std::string_view coll);

// The collection's index catalog rows as (index name, value bytes), in byte
// order of the names; the values are not decoded.
Result<std::vector<std::pair<std::string, core::Bytes>>> load_index_catalog_rows(
    wt::WtSession& session, std::string_view db, std::string_view coll);

}  // namespace orvandel::storage

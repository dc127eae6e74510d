// A collection's rows in the tables keyed by namespace, handled as a whole:
// removed (a drop) or moved under another namespace (a rename).
//
// Each such table (the collection's document shard table,
// table:orvandel_natural_seq, table:orvandel_indexes,
// table:orvandel_index_entries, table:orvandel_natural) has a key that
// begins with the database and collection names, and WiredTiger packs a
// string column as its bytes and a NUL; so a collection's rows are one range
// under the byte prefix (db, NUL, coll, NUL) of the packed key. These
// routines read and write packed keys and values through raw cursors and
// never decode a row: a row that does not decode goes (or moves) like any
// other, and a move keeps the rest of every key (RecordIds, id_keys, index
// names, entry keys) and every value byte for byte.
//
// The work goes in batches (row_batches.hpp), each batch one WiredTiger
// transaction on the caller's session, admitted by the disk guard before it
// commits: no transaction outgrows the cache, a full disk stops the work at
// a batch's edge with the guard's error, and a stop at any point leaves each
// row either moved or not, never in both places or in neither. Running a
// routine again finishes its work. The caller holds the namespaces' locks;
// the session has no transaction open. Each committed batch is a step for
// ddl_step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/common/catalog_cache.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/row_batches.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// Removes every row of the collection from these tables. The catalog row is
// not touched; its index rows, which go too, are noted in the scope. A shard
// table that does not exist holds none.
Result<void> purge_collection_data(wt::WtSession& session, const BatchAdmission& admission,
                                   CatalogChangeScope& catalog_scope, std::string_view db,
                                   std::string_view coll);

// Moves every row of (src_db, src_coll) to the same key under (dst_db,
// dst_coll), overwriting a row already there; the target's shard table is
// created first (with `data_nonlogged`'s configuration) when the source has
// documents. The collection rows are not touched; the index rows, which
// move too, are noted in the scope under both names.
Result<void> move_namespace_rows(wt::WtSession& session, const BatchAdmission& admission,
                                 CatalogChangeScope& catalog_scope,
                                 std::string_view src_db, std::string_view src_coll,
                                 std::string_view dst_db, std::string_view dst_coll,
                                 bool data_nonlogged);

// What move_namespace_rows would hand WiredTiger in all its batches
// (raw_prefix_move_bytes, row_batches.hpp): the rows' keys and values with
// the index entries among them, for the guard's check_room before a rename.
Result<std::uint64_t> namespace_move_bytes(wt::WtSession& session, std::string_view src_db,
                                           std::string_view src_coll, std::string_view dst_db,
                                           std::string_view dst_coll);

// Every namespace that has a row in these tables (all sixteen document
// shard tables), each once, in byte order. One search per namespace and
// table: the walk steps over a namespace's rows without reading them.
Result<std::vector<std::pair<std::string, std::string>>> namespaces_with_rows(
    wt::WtSession& session);

}  // namespace orvandel::storage

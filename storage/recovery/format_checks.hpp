// On-disk format checks and the legacy migration, run by open on its first
// session after the fixed tables exist and before the oplog state is loaded,
// in this order:
//  1. check_doc_table_format: refuses document shard tables keyed by `_id`
//     (key_format SSu) instead of by RecordId (SSq).
//  2. check_index_entry_format: refuses index catalog rows whose entries do
//     not end in the RecordId (entryFormat below 2).
//  3. migrate_legacy_documents: moves the rows of the single legacy table
//     table:orvandel_documents (key S S u, value the BSON) into the shard
//     tables, giving each of their collections a catalog row (empty
//     options) when it has none, then empties it.
// The refusals return Internal with a message telling the operator what to
// do; a check changes nothing on disk. The migration moves the rows in
// batches (row_batches.hpp), each row's writes and its removal from the
// legacy table in one transaction admitted as the open's (WriteClass::Open):
// a refused batch fails the open and leaves its rows where they were. An
// interrupted migration is resumed by the next open: a row whose id key
// already has a natural-order row keeps that RecordId (and an existing shard
// row is left alone), the others take RecordIds above the highest stored one,
// so no existing document is ever overwritten.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/common/errors.hpp"
#include "storage/common/row_batches.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

inline constexpr int kRequiredIndexEntryFormat = 2;

// Run first: WiredTiger writes a table's metadata row before those of its
// column group and file, not atomically, so a crash while a table was
// created can leave a table that can neither be opened nor created again.
// Such a table never held a row: it is dropped, with the file of its name
// when the metadata does not know that file, and one diagnostic line each;
// it is created again when next needed.
Result<void> drop_incomplete_tables(wt::WtSession& session, std::string_view home);

Result<void> check_doc_table_format(wt::WtSession& session);
Result<void> check_index_entry_format(wt::WtSession& session);
Result<void> migrate_legacy_documents(wt::WtSession& session, const BatchAdmission& admission,
                                      bool data_nonlogged);

// The key_format of a WiredTiger configuration text: after the first
// "key_format=", up to the next comma, white space trimmed; none without it.
std::optional<std::string> key_format_of(std::string_view config);

// The configuration text of a WiredTiger object from the metadata: table;
// none when the object does not exist.
Result<std::optional<std::string>> object_config(wt::WtSession& session, std::string_view uri);

}  // namespace orvandel::storage

// Unique-key enforcement: before a document is inserted or changed, every
// unique (or prepareUnique) index of its collection is searched for an entry
// with one of the document's keys under another record.
//
// Runs on the caller's session inside its transaction (so it sees the
// entries that transaction already wrote: a batch finds clashes among its
// own documents) and under its collection lock. Reads only.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/errors.hpp"
#include "storage/index/catalog.hpp"
#include "storage/index/keys.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

// The first clash of the document of `keys`, in index list order and key
// order within an index, or none. `own_record` (updates and replaces) names
// the document's current record, whose entries do not count. Partial filters
// and the sparse rule are honoured; keys are the plain keys of the key
// pattern for every kind of index (IndexKeys::unique_keys; `keys` is made for
// KeyUse::EntriesAndUniqueness). QueryUnsupported and UnsupportedValue from
// key generation are returned before anything is searched in that index.
Result<std::optional<UniqueConflict>> check_unique_constraints(wt::WtSession& session,
                                                               std::string_view db,
                                                               std::string_view coll,
                                                               DocumentKeys& keys,
                                                               std::optional<RecordId> own_record);

// For each key-pattern field in order, the values of key_field_values.
std::vector<std::vector<const core::Value*>> key_field_value_lists(
    const core::Document& doc, const core::Document& key_pattern);

// The clashing key as {path: value, ...}: the first combination of the
// document's values whose raw key is `raw_key`, searched while there are at
// most 10000 combinations; otherwise (or when none matches) the value at
// each path without opening arrays, Null when there is none.
core::Document duplicate_key_value(const core::Document& doc, const core::Document& key_pattern,
                                   std::string_view raw_key);

}  // namespace orvandel::storage

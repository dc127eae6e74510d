// The document diff carried by update entries of the oplog, and its
// application during recovery.
//
// An UpdateDescription is a document
//   {updatedFields: {dotted path: new value, ...},
//    removedFields: [dotted path, ...],
//    truncatedArrays: [{field: dotted path, newSize: Int32}, ...],
//    disambiguatedPaths: {path: [components], ...}   (only when not empty)}
// Applying it sets every updated field (a new field is appended to its
// document), then removes, then truncates.
//
// The diff is exact: applying it to the old document gives a document that
// encodes to the same bytes as the new one. So a change of type between
// equal numbers (1 to 1.0, an Int32 to an Int64) is a change; new fields are
// recorded in the new document's order; a nested document whose field order
// changed, or whose changed fields cannot be named by a dotted path (a name
// holding '.', or empty), is recorded whole. Where even that cannot describe
// the change (the same at the top level) there is no diff.
//
// Contract: pure functions, thread-safe. Recursion follows the documents'
// nesting, which is within kMaxNestingDepth.
#pragma once

#include <optional>

#include "core/bson/value.hpp"

namespace orvandel::core {

// None when the change cannot be described exactly.
std::optional<Document> diff_documents(const Document& old_document,
                                       const Document& new_document);

// The document with the description applied, or none when a write is
// refused (an array index above the set limit, a result nested too deeply).
// Parts of the description of the wrong type, and writes whose way is
// blocked, are passed over silently.
std::optional<Document> apply_update_description(Document document,
                                                 const Document& description);

}  // namespace orvandel::core

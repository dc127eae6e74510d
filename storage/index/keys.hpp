// Index keys: under which keys a document is filed in a secondary index, and
// the byte layout of the rows of table:orvandel_index_entries.
//
// Row key: (database, collection, index name, entry key), value empty.
//  - field part: the sort key of one value of one key field, every byte
//    inverted when the field's direction is -1;
//  - raw key: the field parts in key-pattern order joined by 00 00 (the
//    separator is never inverted);
//  - entry key: the raw key escaped (00 -> 00 FF), 00 00, then the RecordId
//    as 8 bytes big-endian. The first 00 00 pair ends the key part.
// These layouts are on-disk formats.
//
// A compound index files a document under the cartesian product of its
// fields' values. A product above kMaxKeyCombinations is refused with
// UnsupportedValue rather than indexed in part: a partial set of entries
// would make index scans miss the document silently.
//
// Pure functions over values the caller owns; no state, no table, no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/errors.hpp"
#include "storage/index/catalog.hpp"

namespace orvandel::storage {

inline constexpr std::size_t kMaxKeyCombinations = 10000;

struct KeyField {
  std::string path;
  std::int32_t direction = 1;
};

// One per key-pattern field, in order; a value that is not a number
// ("2d", "2dsphere", ...) is direction 1.
std::vector<KeyField> key_pattern_directions(const core::Document& key_pattern);

struct KeyFieldValues {
  // Pointers into the document (or to a shared Null when the path reaches
  // nothing); never empty.
  std::vector<const core::Value*> values;
  // An array was stepped into or opened.
  bool multikey = false;
};

// The values a document is filed under for one key path: every value the
// path reaches; an array contributes its elements, then itself.
KeyFieldValues key_field_values(const core::Document& doc, std::string_view path);

// The parts joined by 00 00.
core::Bytes join_key_parts(const std::vector<core::Bytes>& parts);

// The distinct raw keys of the document, in order of first production; empty
// when a sparse index's document lacks a key path. UnsupportedValue when a
// value has no sort key or a compound key passes kMaxKeyCombinations.
Result<std::vector<core::Bytes>> index_keys_for_doc(const core::Document& doc,
                                                    const core::Document& key_pattern,
                                                    bool sparse);

// True without a partial filter; QueryUnsupported when the matcher cannot
// decide the filter.
Result<bool> passes_partial_filter(const core::Document& doc, const IndexWriteSpec& spec);

// The escaped raw key, 00 00, the RecordId big-endian.
core::Bytes index_entry_key(std::string_view raw_key, RecordId record_id);

// The entry keys of the document in the index (possibly none).
Result<std::vector<core::Bytes>> index_entry_keys(const core::Document& doc,
                                                  const IndexWriteSpec& spec,
                                                  RecordId record_id);

// Some key-pattern field of the document is multikey.
bool doc_is_multikey(const core::Document& doc, const core::Document& key_pattern);

// An entry key split at its first 00 00 pair: the key part (the whole key
// when there is no pair) and the RecordId when exactly 8 bytes follow.
struct EntryKeyParts {
  std::string_view key_part;
  std::optional<RecordId> record_id;
};
EntryKeyParts split_entry_key(std::string_view entry_key);

}  // namespace orvandel::storage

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
// A write computes a document's keys in each index once (IndexKeys, held by
// DocumentKeys) and hands them to the uniqueness check, the entry writes and
// the multikey mark.
//
// Pure functions over values the caller owns; no table, no lock. The only
// state is a test seam (set_index_keys_observer).
#pragma once

#include <cstdint>
#include <optional>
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
  // The path reaches nothing: `values` holds the shared Null alone.
  bool absent = false;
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

// index_entry_key of each raw key, in order.
std::vector<core::Bytes> index_entry_keys(const std::vector<core::Bytes>& raw_keys,
                                          RecordId record_id);

// The entry keys of the document in the index (possibly none).
Result<std::vector<core::Bytes>> index_entry_keys(const core::Document& doc,
                                                  const IndexWriteSpec& spec,
                                                  RecordId record_id);

// Some key-pattern field of the document is multikey.
bool doc_is_multikey(const core::Document& doc, const core::Document& key_pattern);

// A document's keys in one index.
struct IndexKeys {
  // The partial filter accepts the document; true without a filter, and for
  // a geospatial index unless its uniqueness keys were asked for (its
  // entries ignore the filter).
  bool passes_filter = true;
  // The raw keys the document's entries are filed under: a geospatial
  // index's geo keys, else the plain keys (none when the filter refuses).
  std::vector<core::Bytes> entry_keys;
  // A unique geospatial index files geo keys but enforces uniqueness on the
  // plain keys of its key pattern; set for such an index only.
  std::optional<std::vector<core::Bytes>> plain_keys;
  // Some key-pattern field is multikey, whatever the filter says.
  bool multikey = false;

  // The raw keys the uniqueness check searches.
  const std::vector<core::Bytes>& unique_keys() const {
    return plain_keys ? *plain_keys : entry_keys;
  }
};

// What the keys serve: a document being written is checked for uniqueness
// too; one being removed or replaced needs only its entries. The two differ
// only for a unique geospatial index.
enum class KeyUse : bool { Entries, EntriesAndUniqueness };

// The document's keys in the index, the key paths walked once.
// QueryUnsupported and UnsupportedValue as passes_partial_filter and
// index_keys_for_doc.
Result<IndexKeys> compute_index_keys(const core::Document& doc, const IndexWriteSpec& index,
                                     KeyUse use);

// A document and its keys in each index of its collection, each index's
// computed at the first call that needs them and kept for the rest of the
// write. Refers to the document and the list; both outlive it.
class DocumentKeys {
 public:
  DocumentKeys(const core::Document& doc, const std::vector<IndexWriteSpec>& indexes,
               KeyUse use = KeyUse::EntriesAndUniqueness);

  const core::Document& doc() const { return doc_; }
  const std::vector<IndexWriteSpec>& indexes() const { return indexes_; }

  // The keys in indexes()[position].
  Result<const IndexKeys*> in(std::size_t position);
  // Whether the document is multikey in indexes()[position]: read off its
  // keys when computed, else from a walk of the key paths alone.
  bool multikey_in(std::size_t position) const;

 private:
  const core::Document& doc_;
  const std::vector<IndexWriteSpec>& indexes_;
  KeyUse use_;
  std::vector<std::optional<IndexKeys>> keys_;
};

// Test seam: when set, called at the start of every compute_index_keys with
// the document and the index. Unset in production; set and unset it only
// while no write runs.
using IndexKeysObserver = void (*)(const core::Document& doc, const IndexWriteSpec& index);
void set_index_keys_observer(IndexKeysObserver observer);

// An entry key split at its first 00 00 pair: the key part (the whole key
// when there is no pair) and the RecordId when exactly 8 bytes follow.
struct EntryKeyParts {
  std::string_view key_part;
  std::optional<RecordId> record_id;
};
EntryKeyParts split_entry_key(std::string_view entry_key);

}  // namespace orvandel::storage

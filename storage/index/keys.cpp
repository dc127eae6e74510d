/*
 * Derives the keys under which a document is filed in an index, and takes stored entry keys apart
 * again. A document's values are collected per key field, encoded with the field's direction, made
 * distinct and combined into raw keys; index_entry_key then adds the record id. compute_index_keys
 * ties this together with the partial filter, the multikey flag and the geospatial keys.
 * DocumentKeys keeps its results per index, so a successful computation is not repeated.
 */
#include "storage/index/keys.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "core/paths.hpp"
#include "core/query/matcher.hpp"
#include "core/sortkey.hpp"
#include "storage/index/combinations.hpp"
#include "storage/index/direction.hpp"
#include "storage/index/geo_keys.hpp"

namespace orvandel::storage {

namespace {

// Being static, the null outlives every document, so a pointer to it can sit in a value list
// beside pointers into the document.
const core::Value* shared_null() {
  static const core::Value null_value;
  return &null_value;
}

// The field's values encoded with its direction, repeats (by encoded bytes)
// dropped, first kept.
Result<std::vector<core::Bytes>> distinct_field_parts(const std::vector<const core::Value*>& values,
                                                      std::int32_t direction) {
  std::vector<core::Bytes> parts;
  parts.reserve(values.size());
  for (const core::Value* v : values) {
    // One value that cannot be encoded fails the whole document; no shorter key list is returned.
    auto part = core::encode_sort_key_dir(*v, direction);
    if (!part) return std::unexpected(StorageError::unsupported_value());
    parts.push_back(std::move(*part));
  }
  // Most fields hold one value or a short array: compared in place, without
  // a hash set's allocations.
  constexpr std::size_t kLinearDistinct = 16;
  if (parts.size() <= kLinearDistinct) {
    // [begin, kept) holds the distinct parts so far.
    auto kept = parts.begin();
    // For parts A, B, A, C the second A is found among the kept ones and skipped, C moves into its
    // slot, and the erase cuts the leftover tail, giving A, B, C.
    for (auto part = parts.begin(); part != parts.end(); ++part) {
      if (std::find(parts.begin(), kept, *part) != kept) continue;
      // Until the first repeat both iterators point at the same part, and moving a string onto
      // itself could lose its contents.
      if (kept != part) *kept = std::move(*part);
      ++kept;
    }
    parts.erase(kept, parts.end());
    return parts;
  }
  std::unordered_set<std::string_view> seen;
  std::vector<core::Bytes> distinct;
  distinct.reserve(parts.size());
  // `distinct` is reserved up front, so views into its strings stay valid.
  for (core::Bytes& p : parts) {
    if (seen.contains(p)) continue;
    distinct.push_back(std::move(p));
    // The view must refer to the string in its new place, since p has just been moved from.
    seen.insert(distinct.back());
  }
  return distinct;
}

// The values are pointers into doc, or to the shared null, so doc must stay alive and unchanged
// while they are in use.
std::vector<KeyFieldValues> walk_key_fields(const core::Document& doc,
                                            const std::vector<KeyField>& fields) {
  std::vector<KeyFieldValues> out;
  out.reserve(fields.size());
  for (const KeyField& f : fields) out.push_back(key_field_values(doc, f.path));
  return out;
}

// The raw keys from the key fields' values (walk_key_fields), as
// index_keys_for_doc describes them.
Result<std::vector<core::Bytes>> keys_from_field_values(const std::vector<KeyField>& fields,
                                                        const std::vector<KeyFieldValues>& values,
                                                        bool sparse) {
  // One absent field is enough: under a sparse pattern on a and b, a document that has only a gets
  // no keys.
  if (sparse && std::ranges::any_of(values, &KeyFieldValues::absent)) {
    return std::vector<core::Bytes>{};
  }

  std::vector<std::vector<core::Bytes>> field_parts;
  field_parts.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto parts = ORV_TRY(distinct_field_parts(values[i].values, fields[i].direction));
    field_parts.push_back(std::move(parts));
  }

  // A single field needs no separator, and its parts are already distinct.
  if (field_parts.size() == 1) return std::move(field_parts.front());

  std::vector<std::size_t> sizes;
  for (const auto& parts : field_parts) sizes.push_back(parts.size());
  // Refuse before building anything: an index holding only some of a
  // document's keys would answer scans wrongly.
  const std::optional<std::size_t> combinations = bounded_combinations(sizes);
  if (!combinations) return std::unexpected(StorageError::unsupported_value());

  std::vector<core::Bytes> keys;
  keys.reserve(*combinations);
  std::unordered_set<core::Bytes> seen;
  std::vector<core::Bytes> chosen(field_parts.size());
  for_each_combination(sizes, [&](const std::vector<std::size_t>& at) {
    for (std::size_t i = 0; i < field_parts.size(); ++i) chosen[i] = field_parts[i][at[i]];
    core::Bytes key = join_key_parts(chosen);
    // Parts are distinct within a field, but that alone does not prove the joined bytes distinct,
    // so whole keys are checked too.
    if (seen.insert(key).second) keys.push_back(std::move(key));
    return true;
  });
  return keys;
}

// One hook for the whole process. Relaxed order makes only the pointer itself safe to swap; it
// does not publish other data the observer may use.
std::atomic<IndexKeysObserver> index_keys_observer{nullptr};

void append_big_endian(core::Bytes& out, RecordId record_id) {
  // Shifting the unsigned form, highest byte first, makes byte order follow numeric order for ids
  // that are not negative.
  const auto bits = static_cast<std::uint64_t>(record_id);
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((bits >> shift) & 0xFF));
  }
}

}  // namespace

std::vector<KeyField> key_pattern_directions(const core::Document& key_pattern) {
  std::vector<KeyField> out;
  out.reserve(key_pattern.size());
  for (const core::Field& f : key_pattern) {
    // A pattern value that is not a number, such as the string naming a geospatial index type,
    // counts as ascending.
    out.push_back(KeyField{f.name, direction_number(f.value).value_or(1)});
  }
  return out;
}

KeyFieldValues key_field_values(const core::Document& doc, std::string_view path) {
  core::CollectedValues collected = core::collect_path_values(doc, path);
  KeyFieldValues out;
  out.multikey = collected.crossed_array;
  for (const core::Value* v : collected.values) {
    // An array gives each of its elements and then itself, so [1, 2] yields 1, 2 and [1, 2]. An
    // empty array yields just itself and is therefore not absent.
    if (const core::Array* a = v->as_array()) {
      for (const core::Value& element : *a) out.values.push_back(&element);
      out.multikey = true;
    }
    out.values.push_back(v);
  }
  // A path that reaches nothing is indexed as null. The list is thus never empty, and one missing
  // field cannot bring the number of combinations down to zero.
  if (out.values.empty()) {
    out.values.push_back(shared_null());
    out.absent = true;
  }
  return out;
}

core::Bytes join_key_parts(const std::vector<core::Bytes>& parts) {
  core::Bytes out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(2, '\0');
    out += parts[i];
  }
  return out;
}

Result<std::vector<core::Bytes>> index_keys_for_doc(const core::Document& doc,
                                                    const core::Document& key_pattern,
                                                    bool sparse) {
  const std::vector<KeyField> fields = key_pattern_directions(key_pattern);
  return keys_from_field_values(fields, walk_key_fields(doc, fields), sparse);
}

// The layout is the escaped key, two zero bytes and eight id bytes. split_entry_key cuts at the
// first pair of zero bytes, so it relies on the escaped key holding no such pair. The id keeps
// documents with equal raw keys apart.
core::Bytes index_entry_key(std::string_view raw_key, RecordId record_id) {
  core::Bytes out = core::escape_key_bytes(raw_key);
  out.append(2, '\0');
  append_big_endian(out, record_id);
  return out;
}

Result<std::vector<core::Bytes>> index_entry_keys(const core::Document& doc,
                                                  const IndexWriteSpec& spec,
                                                  RecordId record_id) {
  const IndexKeys keys = ORV_TRY(compute_index_keys(doc, spec, KeyUse::Entries));
  return index_entry_keys(keys.entry_keys, record_id);
}

std::vector<core::Bytes> index_entry_keys(const std::vector<core::Bytes>& raw_keys,
                                          RecordId record_id) {
  std::vector<core::Bytes> out;
  out.reserve(raw_keys.size());
  for (const core::Bytes& k : raw_keys) out.push_back(index_entry_key(k, record_id));
  return out;
}

bool doc_is_multikey(const core::Document& doc, const core::Document& key_pattern) {
  for (const core::Field& f : key_pattern) {
    if (key_field_values(doc, f.name).multikey) return true;
  }
  return false;
}

Result<IndexKeys> compute_index_keys(const core::Document& doc, const IndexWriteSpec& index,
                                     KeyUse use) {
  if (IndexKeysObserver observer = index_keys_observer.load(std::memory_order_relaxed)) {
    observer(doc, index);
  }
  IndexKeys keys;
  if (index.geo2d || index.sphere_field) {
    // Geospatial keys are cells, not field values, so uniqueness is judged on the ordinary keys of
    // the pattern, built only when the caller asks and the index enforces it.
    if (use == KeyUse::EntriesAndUniqueness && index.enforces_unique()) {
      keys.passes_filter = ORV_TRY(passes_partial_filter(doc, index));
      // Set before the filter is consulted: a present but empty list means there are no keys to
      // check, an unset one that they were not computed.
      keys.plain_keys.emplace();
      if (keys.passes_filter) {
        *keys.plain_keys = ORV_TRY(index_keys_for_doc(doc, index.key_pattern, index.sparse));
      }
    }
    keys.multikey = doc_is_multikey(doc, index.key_pattern);
    keys.entry_keys = ORV_TRY(geo_index_keys(doc, index));
    return keys;
  }
  keys.passes_filter = ORV_TRY(passes_partial_filter(doc, index));
  // One walk of the key paths gives both the multikey flag and the keys.
  const std::vector<KeyField> fields = key_pattern_directions(index.key_pattern);
  const std::vector<KeyFieldValues> values = walk_key_fields(doc, fields);
  // Taken before the filter result is used, so the flag is also right for a document the filter
  // rejects.
  keys.multikey = std::ranges::any_of(values, &KeyFieldValues::multikey);
  if (keys.passes_filter) {
    keys.entry_keys = ORV_TRY(keys_from_field_values(fields, values, index.sparse));
  }
  return keys;
}

DocumentKeys::DocumentKeys(const core::Document& doc, const std::vector<IndexWriteSpec>& indexes,
                           KeyUse use)
    : doc_(doc), indexes_(indexes), use_(use), keys_(indexes.size()) {}

// Computes on first use and then hands out a pointer into the slot, valid no longer than this
// object. An error is not kept, so the next call tries again. position is not checked and must be
// below the number of indexes.
Result<const IndexKeys*> DocumentKeys::in(std::size_t position) {
  std::optional<IndexKeys>& kept = keys_[position];
  if (!kept) {
    Result<IndexKeys> computed = compute_index_keys(doc_, indexes_[position], use_);
    if (!computed) return std::unexpected(std::move(computed.error()));
    kept = std::move(*computed);
  }
  return &*kept;
}

bool DocumentKeys::multikey_in(std::size_t position) const {
  const std::optional<IndexKeys>& kept = keys_[position];
  // Without kept keys only the flag is worked out; the slot stays empty, so a later in() still
  // does the full computation.
  return kept ? kept->multikey : doc_is_multikey(doc_, indexes_[position].key_pattern);
}

void set_index_keys_observer(IndexKeysObserver observer) {
  index_keys_observer.store(observer, std::memory_order_relaxed);
}

// The returned key is a view into entry_key and is still escaped. Bytes 41 00 00 followed by eight
// id bytes split into 41 and the id.
EntryKeyParts split_entry_key(std::string_view entry_key) {
  // Written as i + 1 < size because size - 1 would wrap around for an empty key.
  for (std::size_t i = 0; i + 1 < entry_key.size(); ++i) {
    if (entry_key[i] != '\0' || entry_key[i + 1] != '\0') continue;
    EntryKeyParts parts{entry_key.substr(0, i), std::nullopt};
    const std::string_view rest = entry_key.substr(i + 2);
    // A tail of any other length leaves the record id unset, though the key is still cut at the
    // separator.
    if (rest.size() == 8) {
      std::uint64_t bits = 0;
      for (char c : rest) bits = (bits << 8) | static_cast<unsigned char>(c);
      parts.record_id = static_cast<RecordId>(bits);
    }
    return parts;
  }
  return EntryKeyParts{entry_key, std::nullopt};
}

// The one place where index maintenance consults the query matcher.
Result<bool> passes_partial_filter(const core::Document& doc, const IndexWriteSpec& spec) {
  if (!spec.partial_filter) return true;
  const core::Outcome<bool> matched = core::matches(doc, *spec.partial_filter);
  // A filter the matcher cannot evaluate is an error, not a "no", so the document is not silently
  // left out of the index.
  if (!matched) return std::unexpected(StorageError::query_unsupported());
  return *matched;
}

}  // namespace orvandel::storage

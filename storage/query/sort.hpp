// Sort documents, hints and index-ordered sorts.
//
// A sorted find returns the order its sort document defines: a descending
// field orders by the exact reverse of the ascending comparison of its values
// ("abc" before "ab"), and documents with equal sort values keep the order in
// which they were read, in either direction. Keys are therefore compared field
// by field on ascending sort keys, never on inverted bytes (an inverted key
// that is a prefix of another still sorts first), with core's stable merge
// sort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/api_types.hpp"
#include "storage/common/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

struct SortField {
  std::string path;
  std::int32_t direction = 1;  // 1 or -1
};

// None for an absent or empty sort, a '$' field, a value that is no direction
// number, or a direction other than 1 and -1.
std::optional<std::vector<SortField>> sort_spec_fields(const core::Document* sort);

// The key of one document as the index-entry layout would build it: the
// value at each path (get_path, no array expansion; Null when absent), its
// sort key with the field's direction, joined by 00 00. UnsupportedValue for
// a value without a sort key.
Result<core::Bytes> doc_sort_key(const core::Document& doc, const std::vector<SortField>& fields);

// Stably sorts stored documents by the fields. Bson for bytes that do not
// decode, UnsupportedValue for a value without a sort key.
Result<std::vector<core::Bytes>> sort_documents(std::vector<core::Bytes> docs,
                                                const std::vector<SortField>& fields);

struct HintTarget {
  enum class Kind : std::uint8_t { Natural, IdIndex, Index };
  Kind kind = Kind::Natural;
  std::string index_name;  // for Index
};

// "_id_" and "$natural" (by name or as a one-field pattern) need no catalog
// read; otherwise the first catalog entry with that name or key pattern (as
// a map: field order free, values equal in type and value). BadHint when
// nothing answers.
Result<HintTarget> resolve_hint(wt::WtSession& session, std::string_view db,
                                std::string_view coll, const HintSpec& hint);

std::optional<std::vector<std::pair<std::string, std::int32_t>>> key_pattern_numeric_directions(
    const core::Document& key_pattern);
std::vector<SortField> negate_sort_spec(const std::vector<SortField>& fields);

struct ServedSort {
  std::string index_name;
  bool backward = false;
};
// An index whose whole key pattern is the sort order (forwards) or its
// negation (backwards); never a multikey, sparse or partial index.
Result<std::optional<ServedSort>> index_serving_sort(wt::WtSession& session, std::string_view db,
                                                     std::string_view coll,
                                                     const std::vector<SortField>& fields);

}  // namespace orvandel::storage

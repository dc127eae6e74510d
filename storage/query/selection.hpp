// Index selection: which secondary index of a collection can serve a filter.
// The choosers only read the catalog (catalog order, the byte order of index
// names); the implicit _id index has no catalog row and is never chosen here.
// An index is eligible when every key-pattern value reads as direction 1 or
// -1 and it has no partial filter or the filter implies it.
//
// The choosers take the collection's catalog rows. Choosing an index never
// decides a match: callers re-test every candidate with the matcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/index/catalog.hpp"

namespace orvandel::storage {

struct IndexChoice {
  std::string index_name;
  core::Document key_pattern;
};

struct LeadingIndex {
  std::string index_name;
  std::int32_t direction = 1;  // of the given field
  bool has_more_fields = false;
};

struct FieldIndexRoute {
  std::string field;
  core::Value predicate;
  LeadingIndex index;
};

struct EqRangeSplit {
  core::Document eq_fields;  // filter order
  std::string range_field;
  core::Document range_ops;
};

// A non-empty document whose keys are all among $eq $gt $gte $lt $lte $in.
bool is_comparison_document(const core::Value& value);

// (field, direction) per key field when every value reads as 1 or -1.
std::optional<std::vector<std::pair<std::string, std::int32_t>>> key_pattern_unit_directions(
    const core::Document& key_pattern);

bool filter_implies_partial(const core::Document& filter, const core::Document& partial);
std::optional<EqRangeSplit> split_eq_range(const core::Document& filter);
std::vector<std::string> key_fields_in_filter(const std::vector<std::string>& key_fields,
                                              const core::Document& filter);

std::optional<IndexChoice> choose_index_eq(const std::vector<IndexSpec>& specs,
                                           const core::Document& filter);
std::optional<IndexChoice> choose_index_eq_range(const std::vector<IndexSpec>& specs,
                                                 const core::Document& filter);
std::optional<LeadingIndex> index_on_leading_field(const std::vector<IndexSpec>& specs,
                                                   std::string_view field,
                                                   const core::Document& filter);
std::optional<FieldIndexRoute> first_indexed_filter_field(const std::vector<IndexSpec>& specs,
                                                          const core::Document& filter);

// An option that is the Boolean true ("sparse", "multikey", ...).
bool index_option_true(const IndexSpec& spec, std::string_view name);
// options.partialFilterExpression when it is a non-empty document, or null.
const core::Document* index_partial_filter(const IndexSpec& spec);

// The catalog row of that name, or null.
const IndexSpec* find_spec(const std::vector<IndexSpec>& specs, std::string_view name);

}  // namespace orvandel::storage

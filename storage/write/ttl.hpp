// TTL pruning: removes the documents that a TTL index (an index whose
// options hold a non-negative number "expireAfterSeconds") declares expired
// at a time the caller gives; nothing here reads the clock or runs on a
// timer.
//
// Every index of the collection with such an option yields one rule on the
// first field of its key pattern, whatever the kind of index. A document is
// expired under a rule when the value at the rule's path is a date-time (an
// array of dates is not) strictly more than `seconds` before `now_millis`.
// Pruning scans the whole collection and removes each document expired under
// any rule once: its row, its entries in every index of the collection and
// its natural-order row, all in one transaction of the write frame
// (operation "prune_ttl", retried on write conflicts, under the collection's
// lock). These removals write no oplog entry and no pre-image: they are the
// server's own housekeeping, which every node performs for itself.
//
// prune_ttl_all_collections lists the collections under the DDL mutex,
// releases it, and then prunes them one by one; the failure of one
// collection counts 0 and is dropped.
//
// The handle operations described here are declared in api.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/index/catalog.hpp"

namespace orvandel::storage {

struct TtlRule {
  std::string path;  // the first key-pattern field
  double seconds = 0.0;
  bool operator==(const TtlRule&) const = default;
};

// The rule of one index, when it is a TTL index: "expireAfterSeconds" a
// Double, Int32 or Int64 that is not below zero (NaN and -0.0 pass), and a
// key pattern with at least one field.
std::optional<TtlRule> ttl_rule_of(const IndexSpec& spec);

// The rules of a collection's indexes, in the order given (catalog order).
std::vector<TtlRule> ttl_rules(const std::vector<IndexSpec>& specs);

// True when the value at the rule's path is a date-time whose age at
// `now_millis` (wrapping subtraction, in seconds) is above the rule's
// seconds. NaN seconds expire nothing; a future date is never expired.
bool ttl_expired(const core::Document& doc, const TtlRule& rule, std::int64_t now_millis);

}  // namespace orvandel::storage

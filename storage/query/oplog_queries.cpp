/*
 * Answers a find over the oplog by reading it whole, filtering in memory and ordering last. An
 * error from reading, decoding or matching ends the call without a partial result.
 */
#include "storage/query/oplog_queries.hpp"

#include <algorithm>
#include <limits>

#include "core/query/matcher.hpp"
#include "storage/common/api.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/index/direction.hpp"
#include "storage/oplog/reading.hpp"
#include "storage/oplog/visibility.hpp"
#include "storage/query/sort.hpp"

namespace orvandel::storage {

Result<std::vector<core::Bytes>> find_in_oplog(Storage& storage, const core::Document& filter,
                                               const core::Document* sort) {
  wait_oplog_drained(storage);
  auto entries = ORV_TRY(read_oplog(storage, 0, std::numeric_limits<std::uint64_t>::max()));
  std::vector<core::Bytes> kept;
  const core::Document no_variables;
  core::QueryRegexes regexes;  // each pattern compiled once for all entries
  for (auto& [seq, bytes] : entries) {
    auto decoded = ORV_TRY(decode_stored_doc(bytes));
    if (!filter.empty()) {
      const core::Outcome<bool> r = core::matches(decoded, filter, no_variables, regexes);
      // One entry the matcher cannot decide fails the whole query, even when earlier entries were
      // already kept.
      if (r == core::unsupported) {
        return std::unexpected(StorageError::query_unsupported());
      }
      if (!*r) continue;
    }
    kept.push_back(std::move(bytes));
  }
  if (sort == nullptr) return kept;
  // This test must precede sort_spec_fields, which rejects any '$' field and would leave
  // {$natural: -1} in sequence order. A $natural value that is no direction number also keeps that
  // order.
  if (const core::Value* natural = sort->get("$natural")) {
    const auto d = direction_number(*natural);
    if (d && *d < 0) std::reverse(kept.begin(), kept.end());
    return kept;
  }
  const auto fields = sort_spec_fields(sort);
  if (!fields) return kept;
  return sort_documents(std::move(kept), *fields);
}

}  // namespace orvandel::storage

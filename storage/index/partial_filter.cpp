// passes_partial_filter (keys.hpp): the one place where index maintenance
// consults the query matcher.
#include "core/query/matcher.hpp"
#include "storage/index/keys.hpp"

namespace orvandel::storage {

Result<bool> passes_partial_filter(const core::Document& doc, const IndexWriteSpec& spec) {
  if (!spec.partial_filter) return true;
  switch (core::matches(doc, *spec.partial_filter)) {
    case core::MatchResult::Match:
      return true;
    case core::MatchResult::NoMatch:
      return false;
    case core::MatchResult::Unsupported:
      break;
  }
  return std::unexpected(StorageError::query_unsupported());
}

}  // namespace orvandel::storage

/*
 * Answers each filter with an absent list, which means scan the collection; an empty list would
 * mean that no record matches.
 */
#include "storage/index/candidates.hpp"

namespace orvandel::storage {

Result<std::optional<std::vector<RecordId>>> candidate_seqs(wt::WtSession&, std::string_view,
                                                            std::string_view,
                                                            const core::Document&) {
  return std::optional<std::vector<RecordId>>();
}

}  // namespace orvandel::storage

/*
 * Builds a document list from separate byte strings and copies it back out as such.
 */
#include "storage/common/document_list.hpp"

namespace orvandel::storage {

DocumentList::DocumentList(const std::vector<core::Bytes>& docs) {
  std::size_t total = 0;
  for (const core::Bytes& doc : docs) total += doc.size();
  // Summing the sizes first lets both the buffer and the end offsets be allocated once, before any
  // document is appended.
  reserve(docs.size(), total);
  for (const core::Bytes& doc : docs) push_back(doc);
}

void DocumentList::reserve(std::size_t count, std::size_t bytes) {
  ends_.reserve(ends_.size() + count);
  bytes_.reserve(bytes_.size() + bytes);
}

std::vector<core::Bytes> DocumentList::to_vector() const {
  std::vector<core::Bytes> docs;
  docs.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) docs.emplace_back((*this)[i]);
  return docs;
}

}  // namespace orvandel::storage

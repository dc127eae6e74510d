// A list of documents laid end to end in one buffer: a find that returns
// thousands of documents makes a few growing allocations instead of one per
// document, and the caller reads each in place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"

namespace orvandel::storage {

class DocumentList {
 public:
  DocumentList() = default;
  explicit DocumentList(const std::vector<core::Bytes>& docs);

  // Room for `count` more documents of `bytes` bytes in all.
  void reserve(std::size_t count, std::size_t bytes);
  void push_back(std::string_view doc) {
    bytes_.append(doc);
    ends_.push_back(bytes_.size());
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The i-th document, valid while the list lives unchanged.
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

  std::vector<core::Bytes> to_vector() const;

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;  // one past each document's last byte
};

}  // namespace orvandel::storage

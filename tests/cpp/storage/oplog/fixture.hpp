// A storage handle on a fresh home for the oplog and catalog tests, with
// helpers to reopen it and to read entries back as documents.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/disk_space.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/oplog/reading.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "wt/session.hpp"

namespace orvandel::storage::testing_support {

class OpenStorage : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // Closes the handle (running its close sequence) and opens it again.
  void reopen() {
    storage_.reset();
    auto opened = Storage::open(home_.path());
    ASSERT_TRUE(opened) << opened.error().display();
    storage_ = std::move(*opened);
  }

  // Reopens with a disk reserve a terabyte above the file system's free
  // space: every write is refused, and the handle goes on.
  void reopen_beyond_the_reserve() {
    storage_.reset();
    const auto free = free_disk_bytes(home_.path());
    ASSERT_TRUE(free);
    ::setenv("ORVANDEL_DISK_RESERVE_BYTES", std::to_string(*free + (1ULL << 40)).c_str(), 1);
    reopen();
    ::unsetenv("ORVANDEL_DISK_RESERVE_BYTES");
  }

  Storage& storage() { return *storage_; }

  wt::WtSession session() {
    auto session = storage_->conn->open_session();
    if (!session) throw std::runtime_error(session.error().display());
    return std::move(*session);
  }

  // A catalog scope on the handle's cache, for catalog rows a test writes
  // directly; open it before the transaction that writes them.
  CatalogChangeScope catalog_scope() { return CatalogChangeScope(storage_->catalog_cache); }

  // Every visible entry, decoded.
  std::vector<std::pair<std::int64_t, core::Document>> entries(std::int64_t from = 0) {
    auto read = read_oplog(*storage_, from, 1000000);
    if (!read) throw std::runtime_error(read.error().display());
    std::vector<std::pair<std::int64_t, core::Document>> out;
    for (auto& [seq, bytes] : *read) {
      auto doc = core::decode_document(bytes);
      if (!doc) throw std::runtime_error(doc.error().message);
      out.emplace_back(seq, std::move(*doc));
    }
    return out;
  }

  testing::TempHome home_;
  StorageHandle storage_;
};

// A handle with the default configuration and, unless `async` is false, the
// asynchronous oplog.
inline StorageHandle open_async(const std::string& home, bool async = true) {
  StorageOptions options;
  options.config = std::string(kDefaultWtConfig);
  options.oplog_async = async;
  auto opened = open_storage(home, std::move(options));
  if (!opened) throw std::runtime_error(opened.error().display());
  return std::move(*opened);
}

// The field names of a document, in order.
inline std::vector<std::string> field_names(const core::Document& doc) {
  std::vector<std::string> names;
  for (const core::Field& field : doc) names.push_back(field.name);
  return names;
}

inline core::Bytes encode(const core::Document& doc) {
  auto bytes = core::encode_document(doc);
  if (!bytes) throw std::runtime_error(bytes.error().message);
  return std::move(*bytes);
}

}  // namespace orvandel::storage::testing_support

// A storage handle on a fresh home for the multi-document write tests, with
// helpers that set collection options, declare indexes and read documents
// and oplog entries back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/index/catalog.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"

namespace orvandel::storage::testing_support {

// Gives the write tests a fixture on top of OpenStorage that works on the one collection "db"."c",
// plus two codec helpers. A test prepares the collection with set_options and add_unique_index,
// runs its writes, and reads the outcome back as documents, raw bytes, oplog op names or the last
// sequence number. The setup helpers report failure through ASSERT, which needs a function
// returning void; the codec and document helpers return a value and so throw instead.
inline core::Bytes bson(const core::Document& doc) {
  auto bytes = core::encode_document(doc);
  if (!bytes) throw std::runtime_error(bytes.error().message);
  return std::move(*bytes);
}

inline core::Document decoded(std::string_view bytes) {
  auto doc = core::decode_document(bytes);
  if (!doc) throw std::runtime_error(doc.error().message);
  return std::move(*doc);
}

class WriteTest : public OpenStorage {
 protected:
  static constexpr std::string_view kDb = "db";
  static constexpr std::string_view kColl = "c";

  void set_options(const core::Document& options) {
    auto set = set_collection_options(storage(), kDb, kColl, options);
    ASSERT_TRUE(set) << set.error().display();
  }

  // Writes the catalog row in a transaction of its own. Nothing here builds entries for documents
  // already stored, so the index belongs before the inserts it should cover.
  void add_unique_index(std::string_view name, core::Document key) {
    auto scope = catalog_scope();
    auto s = session();
    core::Document options{{"unique", core::Value(true)},
                           {"entryFormat", core::Value(kIndexEntryFormat)}};
    testing::TestTransaction transaction(s);
    auto written = write_index_catalog_row(s, scope, kDb, kColl, name,
                                           index_catalog_row(std::move(key), std::move(options)));
    ASSERT_TRUE(written) << written.error().display();
    transaction.commit();
  }

  std::vector<core::Document> docs() {
    auto all = scan_collection(storage(), kDb, kColl);
    if (!all) throw std::runtime_error(all.error().display());
    std::vector<core::Document> out;
    for (const auto& bytes : *all) out.push_back(decoded(bytes));
    return out;
  }

  std::vector<core::Bytes> raw_docs() {
    auto all = scan_collection(storage(), kDb, kColl);
    if (!all) throw std::runtime_error(all.error().display());
    return *all;
  }

  std::vector<std::string> ops(std::int64_t from = 0) {
    std::vector<std::string> out;
    for (auto& [seq, entry] : entries(from)) out.push_back(entry.get("op")->get<std::string>());
    return out;
  }

  // Gives 0 for an empty oplog, and otherwise relies on entries() returning its items in ascending
  // sequence order.
  std::int64_t last_seq() {
    auto all = entries();
    return all.empty() ? 0 : all.back().first;
  }
};

}  // namespace orvandel::storage::testing_support

// A WiredTiger home holding only the two index tables, with helpers that
// write catalog rows and read back a collection's entries, for the tests of
// the index layer without the rest of the storage.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/common/catalog_cache.hpp"
#include "storage/common/row_batches.hpp"
#include "storage/common/tables.hpp"
#include "storage/index/catalog.hpp"
#include "tests/cpp/support/temp_dir.hpp"
#include "wt/connection.hpp"

namespace orvandel::storage::testing {

class IndexTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = wt::WtConnection::open(dir_.path(), "create");
    ASSERT_TRUE(conn) << conn.error().display();
    conn_.emplace(std::move(*conn));
    auto session = conn_->open_session();
    ASSERT_TRUE(session);
    session_.emplace(std::move(*session));
    ASSERT_TRUE(session_->create(kIndexesTable, "key_format=SSS,value_format=u"));
    ASSERT_TRUE(session_->create(kIndexEntriesTable, "key_format=SSSu,value_format=u"));
  }
  void TearDown() override {
    session_.reset();
    conn_.reset();
  }

  wt::WtSession& session() { return *session_; }
  const wt::WtConnection& connection() const { return *conn_; }
  const std::string& home() const { return dir_.path(); }
  // Batches admitted by a guard that never trips.
  BatchAdmission unguarded() { return {unguarded_, WriteClass::Call}; }

  // A catalog scope for the rows a test writes: on a cache of the fixture's
  // own, since no storage handle (whose cache would read them) is open.
  CatalogChangeScope catalog_scope() { return CatalogChangeScope(catalog_cache_); }

  // A catalog row as index creation writes it: the options, then entryFormat.
  void add_index(std::string_view db, std::string_view coll, std::string_view name,
                 core::Document key, core::Document options = {}) {
    options.insert("entryFormat", core::Value(kIndexEntryFormat));
    auto scope = catalog_scope();
    auto written = write_index_catalog_row(*session_, scope, db, coll, name,
                                           index_catalog_row(std::move(key), std::move(options)));
    ASSERT_TRUE(written) << written.error().display();
  }

  std::vector<IndexWriteSpec> write_specs(std::string_view db, std::string_view coll) {
    auto specs = load_index_write_specs(*session_, db, coll);
    EXPECT_TRUE(specs) << specs.error().display();
    return specs ? std::move(*specs) : std::vector<IndexWriteSpec>{};
  }

  // Every entry row as (index name, entry key), in table order.
  std::vector<std::pair<std::string, std::string>> entries(std::string_view db,
                                                           std::string_view coll) {
    std::vector<std::pair<std::string, std::string>> out;
    auto cursor = session_->open_cursor(kIndexEntriesTable);
    EXPECT_TRUE(cursor);
    while (true) {
      auto more = cursor->next();
      EXPECT_TRUE(more);
      if (!more || !*more) break;
      auto key = cursor->get_key_sssu();
      EXPECT_TRUE(key);
      auto& [row_db, row_coll, index, entry] = *key;
      if (row_db == db && row_coll == coll) out.emplace_back(index, entry);
    }
    return out;
  }

  // The stored options of one catalog row.
  core::Document stored_options(std::string_view db, std::string_view coll,
                                std::string_view name) {
    auto row = read_index_catalog_row(*session_, db, coll, name);
    EXPECT_TRUE(row && *row);
    if (!row || !*row) return {};
    const core::Value* options = (*row)->get("options");
    return options != nullptr && options->is_document() ? *options->as_document()
                                                        : core::Document{};
  }

 private:
  orvandel::testing::TempDir dir_;
  std::optional<wt::WtConnection> conn_;
  std::optional<wt::WtSession> session_;
  CatalogCache catalog_cache_;
  DiskSpaceGuard unguarded_{DiskReserve{}};
};

// An index with no options: not sparse, not unique, no geo field.
inline IndexWriteSpec plain_index(std::string name, core::Document pattern) {
  return IndexWriteSpec::from_spec(IndexSpec{std::move(name), std::move(pattern), {}});
}

// Bytes from a list of byte values.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace orvandel::storage::testing

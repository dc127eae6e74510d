/*
 * Pins the exact WiredTiger configuration strings and table names that the storage builds for its
 * connection, its fixed tables, its document tables and its oplog tables. The checks are plain
 * string comparisons on what the builder functions return, and no database is opened. Two things
 * vary the strings: a flag that turns WiredTiger's log off for data tables, and an environment
 * variable that adds to the oplog tables' configuration. That variable is process-wide state, so
 * the tests that depend on it set or clear it themselves.
 */
#include <gtest/gtest.h>

#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/tables.hpp"
#include "storage/oplog/tables.hpp"

namespace orvandel::storage {
namespace {

TEST(DefaultConfig, IsTheOneLineDefault) {
  EXPECT_EQ(kDefaultWtConfig,
            "create,session_max=1000,cache_size=256M,eviction=(threads_min=4,threads_max=4),"
            "log=(enabled=true,file_max=128MB,prealloc=false),"
            "transaction_sync=(enabled=false,method=fsync),statistics=(fast)");
  EXPECT_EQ(kDefaultWtConfig.size(), 191u);
}

// Comparing whole vectors checks the order and the number of tables as well as each string. In the
// formats S is a string, q a signed 64-bit integer and u raw bytes.
TEST(FixedTables, LoggedConfigurationsInCreationOrder) {
  std::vector<TableSpec> expected = {
      {"table:orvandel_collections", "key_format=SS,value_format=u"},
      {"table:orvandel_documents", "key_format=SSq,value_format=u"},
      {"table:orvandel_indexes", "key_format=SSS,value_format=u"},
      {"table:orvandel_index_entries", "key_format=SSSu,value_format=u"},
      {"table:orvandel_natural", "key_format=SSq,value_format=u"},
      {"table:orvandel_natural_seq", "key_format=SSu,value_format=q"},
      {"table:orvandel_oplog_meta", "key_format=S,value_format=u"},
      {"table:orvandel_users", "key_format=SS,value_format=u"},
      {"table:orvandel_roles", "key_format=SS,value_format=u"},
      {"table:orvandel_profile_settings", "key_format=S,value_format=u"},
      {"table:orvandel_pending_ddl", "key_format=SS,value_format=u"},
  };
  EXPECT_EQ(fixed_tables(false), expected);
}

TEST(FixedTables, NonLoggedDataLeavesOnlyTheOplogMetaTableLogged) {
  std::vector<TableSpec> logged = fixed_tables(false);
  std::vector<TableSpec> nonlogged = fixed_tables(true);
  ASSERT_EQ(nonlogged.size(), 11u);
  // One index walks both lists, so the two modes must give the same tables in the same order.
  for (std::size_t i = 0; i < nonlogged.size(); ++i) {
    EXPECT_EQ(nonlogged[i].uri, logged[i].uri);
    if (nonlogged[i].uri == "table:orvandel_oplog_meta") {
      EXPECT_EQ(nonlogged[i].config, "key_format=S,value_format=u");
    } else {
      EXPECT_EQ(nonlogged[i].config, logged[i].config + ",log=(enabled=false)");
    }
  }
}

TEST(DocTableConfig, FollowsTheDataLoggingMode) {
  EXPECT_EQ(doc_table_config(false), "key_format=SSq,value_format=u");
  EXPECT_EQ(doc_table_config(true), "key_format=SSq,value_format=u,log=(enabled=false)");
}

// Clears the variable first, since a value inherited from the shell would be appended and fail
// both comparisons.
TEST(OplogTables, ConfigurationWithoutExtra) {
  ::unsetenv("ORVANDEL_OPLOG_TABLE_EXTRA");
  EXPECT_EQ(oplog_table_config(false),
            "key_format=q,value_format=u,split_pct=100,leaf_page_max=128KB");
  EXPECT_EQ(oplog_table_config(true),
            "key_format=q,value_format=u,split_pct=100,leaf_page_max=128KB,log=(enabled=false)");
}

// The variable is read at each call, so every setenv shows in the next result. An extra goes last,
// after the log setting.
TEST(OplogTables, ExtraIsAppendedWhenSetUtf8AndNotEmpty) {
  ::setenv("ORVANDEL_OPLOG_TABLE_EXTRA", "memory_page_max=10MB", 1);
  EXPECT_EQ(oplog_table_config(true),
            "key_format=q,value_format=u,split_pct=100,leaf_page_max=128KB,log=(enabled=false),"
            "memory_page_max=10MB");
  ::setenv("ORVANDEL_OPLOG_TABLE_EXTRA", "", 1);
  EXPECT_EQ(oplog_table_config(false),
            "key_format=q,value_format=u,split_pct=100,leaf_page_max=128KB");
  ::setenv("ORVANDEL_OPLOG_TABLE_EXTRA", "a\xff", 1);
  // The byte 0xff never occurs in UTF-8, so the whole value is dropped, its valid "a" included.
  EXPECT_EQ(oplog_table_config(false),
            "key_format=q,value_format=u,split_pct=100,leaf_page_max=128KB");
  ::unsetenv("ORVANDEL_OPLOG_TABLE_EXTRA");
}

TEST(OplogTables, ShardNamesWithTheLegacyTableLast) {
  EXPECT_EQ(oplog_shard_table_names(0, 2, std::nullopt),
            (std::vector<std::string>{"table:orvandel_oplog_sh0", "table:orvandel_oplog_sh1"}));
  auto all = all_oplog_table_names();
  // Sixteen shards, sh0 to sh15, and the unsharded table make 17.
  ASSERT_EQ(all.size(), 17u);
  EXPECT_EQ(all.front(), "table:orvandel_oplog_sh0");
  EXPECT_EQ(all[15], "table:orvandel_oplog_sh15");
  EXPECT_EQ(all.back(), "table:orvandel_oplog");
}

}  // namespace
}  // namespace orvandel::storage

// Finds and counts on local.oplog.rs: answered from the oplog while it is
// written, from the ordinary collection of that name otherwise.
#include <gtest/gtest.h>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/query/find.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Document;
using core::Value;

// Queries local.oplog.rs through the ordinary find and count calls and checks whether the oplog or
// a plain collection answers. Creating collections produces the entries, and the write_oplog flag
// selects the source. The helpers reduce results to namespaces and a number, recording an error as
// a test failure.
class OplogQueries : public testing_support::OpenStorage {
 protected:
  std::vector<std::string> namespaces(const Document& filter, const Document* sort) {
    auto found = find_matching_with(storage(), "local", "oplog.rs", filter, sort, nullptr);
    EXPECT_TRUE(found) << found.error().display();
    std::vector<std::string> out;
    if (!found) return out;
    for (const auto& bytes : *found) {
      auto doc = core::decode_document(bytes);
      const Value* ns = doc->get("ns");
      // An entry whose ns is missing or not a string shows up as "?", so it fails a comparison
      // instead of being dropped.
      out.push_back(ns && ns->is_string() ? *ns->as_string() : "?");
    }
    return out;
  }
  std::uint64_t count(const Document& filter) {
    auto n = count_matching(storage(), "local", "oplog.rs", filter);
    EXPECT_TRUE(n);
    return n ? *n : 0;
  }
};

TEST_F(OplogQueries, EmptyOplog) {
  EXPECT_TRUE(namespaces({}, nullptr).empty());
  EXPECT_EQ(count({}), 0u);
}

TEST_F(OplogQueries, FilterAndOrder) {
  // Each create logs one command entry under db.$cmd, so three creates give three entries with op
  // "c" and none with op "i".
  for (const char* coll : {"x", "y", "z"}) ASSERT_TRUE(create_collection(storage(), "db", coll));
  const std::vector<std::string> forward = {"db.$cmd", "db.$cmd", "db.$cmd"};
  EXPECT_EQ(namespaces({{"op", str("c")}}, nullptr), forward);
  EXPECT_EQ(count({{"op", str("c")}}), 3u);
  EXPECT_EQ(count({{"op", str("i")}}), 0u);

  // All entries share one namespace, which cannot show their order. The collection name under
  // o.create differs, so it is read instead.
  auto colls = [&](const Document* sort) {
    auto found = find_matching_with(storage(), "local", "oplog.rs", {{"op", str("c")}}, sort,
                                    nullptr);
    std::vector<std::string> out;
    for (const auto& bytes : *found) {
      auto doc = core::decode_document(bytes);
      const Value* o = doc->get("o");
      const Value* create = o && o->is_document() ? o->as_document()->get("create") : nullptr;
      out.push_back(create && create->is_string() ? *create->as_string() : "?");
    }
    return out;
  };
  const std::vector<std::string> up = {"x", "y", "z"};
  const std::vector<std::string> down = {"z", "y", "x"};
  // A negative $natural reverses the log, with -1.5 counting as -1, and it overrides a ts: 1
  // placed before it. The last sort is an ordinary one on a nested field.
  for (const Document& sort : {Document{{"$natural", i32(-1)}}, Document{{"$natural", dbl(-1.5)}},
                               Document{{"ts", i32(1)}, {"$natural", i32(-1)}},
                               Document{{"o.create", i32(-1)}}}) {
    EXPECT_EQ(colls(&sort), down);
  }
  // -0.5 has a whole part of 0 and gives no direction. Like the string and the unknown operator,
  // it leaves the order of writing, which ts: 1 yields too.
  for (const Document& sort : {Document{{"$natural", dbl(-0.5)}}, Document{{"$natural", str("x")}},
                               Document{{"$foo", i32(1)}}, Document{{"ts", i32(1)}}}) {
    EXPECT_EQ(colls(&sort), up);
  }
}

TEST_F(OplogQueries, OrdinaryCollectionWhileTheOplogIsOff) {
  // The create is logged while the oplog is still on, so an answer from the oplog would contain an
  // entry. An empty result proves that the ordinary collection was read.
  ASSERT_TRUE(create_collection(storage(), "db", "x"));
  storage().write_oplog.store(false);
  EXPECT_TRUE(namespaces({}, nullptr).empty());
  EXPECT_EQ(count({}), 0u);
}

}  // namespace
}  // namespace orvandel::storage

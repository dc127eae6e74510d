// 2d and 2dsphere indexes on an open storage: creation over stored
// documents, entries kept in step by inserts, replaces and deletes, and
// finds and explain answered through the index with the same documents a
// collection scan returns.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/tables.hpp"
#include "storage/query/find.hpp"
#include "tests/cpp/core/query/geo_values.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

using namespace core::geo_test;
using core::Document;
using core::Value;

// Builds the operator value to place under a field name, from two opposite corners of the box.
Value within_box(double x1, double y1, double x2, double y2) {
  return doc1("$geoWithin", doc1("$box", arr({pos(x1, y1), pos(x2, y2)})));
}

// Drives geo indexes through the storage's public calls and then looks at the outcome from two
// sides: the documents a find returns, and the raw rows of the index entry table. Tests use the
// database "db" and give documents integer _id values, which found depends on.
class GeoIndex : public testing_support::OpenStorage {
 protected:
  // The ASSERT ends only this helper; the calling test goes on with the failure recorded.
  void insert(std::string_view coll, int id, Value loc) {
    Document d{{"_id", Value(id)}, {"loc", std::move(loc)}};
    auto inserted = insert_one(storage(), "db", coll, testing_support::encode(d));
    ASSERT_TRUE(inserted) << inserted.error().display();
  }

  // The _id values a find returns, in order.
  std::vector<int> found(std::string_view coll, const Document& filter) {
    auto docs = find_matching(storage(), "db", coll, filter);
    EXPECT_TRUE(docs) << docs.error().display();
    std::vector<int> ids;
    if (!docs) return ids;
    for (const core::Bytes& bytes : *docs) {
      // Each step is dereferenced unchecked, so documents read this way need an int32 _id.
      ids.push_back(*core::decode_document(bytes)->get("_id")->get_if<std::int32_t>());
    }
    // Sorted so that an index plan and a collection scan can be compared by content, whatever
    // order each returns.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The index's entry rows.
  std::size_t entry_count(std::string_view coll, std::string_view index) {
    auto s = session();
    auto cursor = s.open_cursor(kIndexEntriesTable);
    EXPECT_TRUE(cursor);
    std::size_t count = 0;
    while (true) {
      auto more = cursor->next();
      EXPECT_TRUE(more);
      // Stops on an error as well as at the end. The EXPECT above does not leave the loop, so a
      // failing cursor could otherwise keep it running.
      if (!more || !*more) break;
      auto key = cursor->get_key_sssu();
      EXPECT_TRUE(key);
      const auto& [row_db, row_coll, row_index, entry] = *key;
      if (row_db == "db" && row_coll == coll && row_index == index) ++count;
    }
    return count;
  }

  // Recovers the options from the index listing by dropping the v, key and name fields; what
  // remains is compared as a whole. An unknown name is a test failure and gives an empty document.
  Document stored_options(std::string_view coll, std::string_view name) {
    auto list = list_indexes(storage(), "db", coll);
    EXPECT_TRUE(list);
    for (const Document& d : *list) {
      if (*d.get("name")->as_string() == name) {
        Document out;
        for (const core::Field& f : d) {
          if (f.name != "v" && f.name != "key" && f.name != "name") out.append(f.name, f.value);
        }
        return out;
      }
    }
    ADD_FAILURE() << "no index " << name;
    return {};
  }
};

TEST_F(GeoIndex, CreationAcceptsGeoPatternsAndMarksThemMultikey) {
  struct Case {
    const char* name;
    Document key;
  };
  const Case cases[] = {{"flat", {{"loc", Value("2d")}, {"x", Value("any")}}},
                        {"sphere_then_flat", {{"a", Value("2dsphere")}, {"b", Value("2d")}}},
                        {"number_then_sphere", {{"a", Value(1)}, {"g", Value("2dsphere")}}}};
  for (const Case& c : cases) {
    auto created = create_index(storage(), "db", "c", c.name, c.key, {});
    ASSERT_TRUE(created) << c.name << ": " << created.error().display();
    EXPECT_TRUE(*created);
    // No document has been inserted, so multikey comes from the geo pattern itself, not from any
    // stored value. The number_then_sphere case shows that a geo field need not come first.
    EXPECT_TRUE(core::identical(stored_options("c", c.name),
                                Document{{"entryFormat", Value(2)}, {"multikey", Value(true)}}))
        << c.name;
  }
}

TEST_F(GeoIndex, BuildAndWritesKeepEntriesInStep) {
  insert("c", 1, pos(1, 1));
  insert("c", 2, pos(50, 50));
  // A string is no geometry: the document is stored, but neither index gets an entry for it.
  insert("c", 3, Value("nowhere"));
  ASSERT_TRUE(*create_index(storage(), "db", "c", "g", {{"loc", Value("2d")}}, {}));
  ASSERT_TRUE(*create_index(storage(), "db", "c", "s", {{"loc", Value("2dsphere")}}, {}));
  // One entry per point; 31 cells per point in the 2dsphere index.
  EXPECT_EQ(entry_count("c", "g"), 2U);
  EXPECT_EQ(entry_count("c", "s"), 2U * 31);

  // Now three points are indexed. Replacing document 2 swaps its entries and deleting document 1
  // removes its own, which leaves documents 2 and 4. Had the replace left the old entry behind, g
  // would count 3.
  insert("c", 4, pos(2, 2));
  ASSERT_TRUE(*replace_by_id(storage(), "db", "c", Value(2),
                             testing_support::encode({{"loc", pos(3, 3)}})));
  ASSERT_TRUE(*delete_by_id(storage(), "db", "c", Value(1)));
  EXPECT_EQ(entry_count("c", "g"), 2U);
  EXPECT_EQ(entry_count("c", "s"), 2U * 31);

  const Document filter{{"loc", within_box(0, 0, 10, 10)}};
  // Document 2 is found at its new place (3, 3); its old place (50, 50) lies outside the box.
  EXPECT_EQ(found("c", filter), (std::vector<int>{2, 4}));
  auto plan = explain_plan(storage(), "db", "c", filter);
  ASSERT_TRUE(plan);
  // Both g and s index loc, and the plan names g, the 2d one.
  EXPECT_EQ(explain_document(*plan),
            (Document{{"kind", Value("IXSCAN")}, {"index_name", Value("g")},
                      {"key_pattern", Value(Document{{"loc", Value("2d")}})},
                      {"direction", Value("forward")}}));
}

TEST_F(GeoIndex, FindsThroughTheIndexReturnWhatAScanReturns) {
  // Ordinary points are mixed with values that are hard to place: longitudes close to 180 on both
  // sides, one beyond it, a line, an empty MultiPoint, a pair of named fields and points at the
  // pole. An index that silently dropped one of them could return fewer documents than the scan.
  const Value locations[] = {
      pos(1, 1), pos(-5, 3), pos(179.9, 0), pos(-179.9, 0), pos(200, 0),
      geojson("LineString", coords({{1, 1}, {2, 2}})), geojson("MultiPoint", arr({})),
      Value(Document{{"lng", Value(4)}, {"lat", Value(4)}}), pos(0, 90), pos(77, 90)};
  int id = 0;
  for (const Value& loc : locations) {
    // The same location gets the same _id in the three collections, so their results compare
    // directly. Only this first call advances the id.
    insert("plain", ++id, loc);
    insert("flat", id, loc);
    insert("sphere", id, loc);
  }
  // The indexes are created after the inserts, so their entries come from the build over stored
  // documents. "plain" stays without an index and supplies the reference result.
  ASSERT_TRUE(*create_index(storage(), "db", "flat", "g", {{"loc", Value("2d")}}, {}));
  ASSERT_TRUE(*create_index(storage(), "db", "sphere", "s", {{"loc", Value("2dsphere")}}, {}));
  // The $centerSphere radii are in radians. The caps are chosen for awkward spots: one centred on
  // the 180 degree line, one next to the pole, and one of 0.7, about 40 degrees, which from
  // longitude 160 reaches past 180.
  const Value shapes[] = {
      doc1("$center", arr({pos(0, 0), Value(10)})),
      doc1("$centerSphere", arr({pos(-180, 0), Value(0.01)})),
      doc1("$centerSphere", arr({pos(0, 89.99), Value(0.01)})),
      doc1("$centerSphere", arr({pos(160, 0), Value(0.7)})),
      doc1("$polygon", coords({{-10, -10}, {10, -10}, {0, 10}})),
  };
  for (const Value& shape : shapes) {
    const Document filter{{"loc", doc1("$geoWithin", shape)}};
    const auto expected = found("plain", filter);
    EXPECT_EQ(found("flat", filter), expected);
    EXPECT_EQ(found("sphere", filter), expected);
    // Without this check the comparison would prove nothing, since a fallback to a collection scan
    // gives equal results too.
    EXPECT_FALSE(explain_plan(storage(), "db", "flat", filter)->collscan);
    EXPECT_FALSE(explain_plan(storage(), "db", "sphere", filter)->collscan);
  }
}

TEST_F(GeoIndex, NearIsAnsweredByAScan) {
  ASSERT_TRUE(*create_index(storage(), "db", "c", "g", {{"loc", Value("2d")}}, {}));
  insert("c", 1, pos(1, 1));
  const Document filter{{"loc", doc1("$near", pos(0, 0))}};
  // The 2d index on loc exists, yet $near does not use it; the document is still found, by the
  // scan.
  EXPECT_TRUE(explain_plan(storage(), "db", "c", filter)->collscan);
  EXPECT_EQ(found("c", filter), (std::vector<int>{1}));
}

}  // namespace
}  // namespace orvandel::storage

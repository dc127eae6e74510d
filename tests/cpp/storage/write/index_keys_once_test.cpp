// Every write computes a document's keys once per index, and the uniqueness
// check, the entries and the multikey mark share them: the observer seam of
// compute_index_keys counts the computations of each write on a collection
// with a unique, a partial and a multikey index.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/bson/text.hpp"
#include "storage/common/api.hpp"
#include "storage/index/keys.hpp"
#include "tests/cpp/storage/write/write_fixture.hpp"

namespace orvandel::storage {
namespace {

using core::Document;
using core::Value;
using testing_support::bson;

// (index name, document as text) -> computations, while a test observes.
std::map<std::pair<std::string, std::string>, int> computed;

void count_computation(const Document& doc, const IndexWriteSpec& index) {
  ++computed[{index.name, core::debug_text(doc)}];
}

class IndexKeysOnce : public testing_support::WriteTest {
 protected:
  void SetUp() override {
    WriteTest::SetUp();
    add_index("u_1", {{"u", Value(1)}}, {{"unique", Value(true)}});
    add_index("p_1", {{"p", Value(1)}},
              {{"partialFilterExpression", Value(Document{{"live", Value(true)}})}});
    add_index("m_1", {{"m", Value(1)}}, {});
    computed.clear();
    set_index_keys_observer(&count_computation);
  }
  void TearDown() override {
    set_index_keys_observer(nullptr);
    WriteTest::TearDown();
  }

  void add_index(std::string_view name, const Document& key, const Document& options) {
    auto created = create_index(storage(), kDb, kColl, name, key, options);
    ASSERT_TRUE(created && *created) << (created ? "exists" : created.error().display());
  }

  // A document every index files: its keys are worth computing in each.
  static Document filed(int id, int version) {
    return Document{{"_id", Value(id)},
                    {"u", Value(id * 100 + version)},
                    {"p", Value(version)},
                    {"live", Value(true)},
                    {"m", Value(core::Array{Value(version), Value(version + 1)})}};
  }

  static void expect_done(const Result<UpdateResult>& updated) {
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->modified + (updated->upserted_id ? 1 : 0), 1u);
  }
};

struct WriteCase {
  std::string name;
  std::function<void(Storage&)> write;
  // Index name -> the number of documents whose keys the write computes in
  // it (both versions of an updated document when its keys there change).
  std::map<std::string, int> documents_per_index;
};

TEST_F(IndexKeysOnce, EachWriteComputesADocumentsKeysOncePerIndex) {
  const std::map<std::string, int> one_each{{"u_1", 1}, {"p_1", 1}, {"m_1", 1}};
  const std::map<std::string, int> two_each{{"u_1", 2}, {"p_1", 2}, {"m_1", 2}};
  const std::vector<WriteCase> cases = {
      {"insert_one",
       [](Storage& s) {
         auto key = insert_one(s, kDb, kColl, bson(filed(1, 0)));
         ASSERT_TRUE(key) << key.error().display();
       },
       one_each},
      {"insert of a batch",
       [](Storage& s) {
         auto inserted = insert(s, kDb, kColl, {bson(filed(2, 0)), bson(filed(3, 0))}, true);
         ASSERT_TRUE(inserted) << inserted.error().display();
         EXPECT_EQ(inserted->inserted, 2u);
       },
       two_each},
      {"replace_by_id",
       [](Storage& s) {
         auto replaced = replace_by_id(s, kDb, kColl, Value(1), bson(filed(1, 1)));
         ASSERT_TRUE(replaced && *replaced);
       },
       two_each},
      {"operator update of every index's field",
       [](Storage& s) {
         const Document set{{"u", Value(201)}, {"p", Value(1)}, {"m", Value(core::Array{})}};
         expect_done(update_matching(s, kDb, kColl, Document{{"_id", Value(2)}},
                                     Document{{"$set", Value(set)}}, false, false));
       },
       two_each},
      // Only the unique index needs the new document's keys (for its check):
      // no other index's entries can change, and m_1 is marked multikey.
      {"operator update of a field no index reads",
       [](Storage& s) {
         expect_done(update_matching(s, kDb, kColl, Document{{"_id", Value(3)}},
                                     Document{{"$set", Value(Document{{"x", Value(1)}})}}, false,
                                     false));
       },
       {{"u_1", 1}}},
      {"upsert",
       [](Storage& s) {
         const Document set{{"u", Value(400)}, {"live", Value(true)}, {"m", Value(core::Array{})}};
         expect_done(update_matching(s, kDb, kColl, Document{{"_id", Value(4)}},
                                     Document{{"$set", Value(set)}}, false, true));
       },
       one_each},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    computed.clear();
    c.write(storage());
    std::map<std::string, int> documents_per_index;
    for (const auto& [index_and_doc, times] : computed) {
      EXPECT_EQ(times, 1) << index_and_doc.first << " of " << index_and_doc.second;
      ++documents_per_index[index_and_doc.first];
    }
    EXPECT_EQ(documents_per_index, c.documents_per_index);
  }
}

}  // namespace
}  // namespace orvandel::storage

// Rows that are not the encoding of their document, as an earlier build's
// batch insert stored them: every read gives them back as stored, an update
// that changes nothing leaves them, the in-place route leaves them to the
// general one, and the first update that changes one stores it encoded.
#include <gtest/gtest.h>

#include "storage/common/api.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/documents/id_key.hpp"
#include "tests/cpp/core/bson/bson_bytes.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"
#include "tests/cpp/storage/write/write_fixture.hpp"

namespace orvandel::storage::testing_support {
namespace {

using core::Array;
using core::Document;
using core::Value;
namespace raw = core::test;

class EarlierRows : public WriteTest {
 protected:
  // The row and its natural-order row, holding the bytes as they stand.
  void plant(const core::Bytes& bytes) {
    ASSERT_TRUE(create_collection(storage(), kDb, kColl));
    auto s = session();
    auto id_key = encode_id_key(*decoded(bytes).get("_id"));
    ASSERT_TRUE(id_key);
    testing::TestTransaction transaction(s);
    auto record_id = insert_natural_seq(storage().runtime->oplog, s, kDb, kColl, *id_key);
    ASSERT_TRUE(record_id);
    auto cursor = s.open_cursor(doc_table_uri(kDb, kColl));
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(cursor->set_key_ssq(kDb, kColl, *record_id));
    cursor->set_value_u(frame_doc_value(*id_key, bytes));
    ASSERT_TRUE(cursor->insert());
    transaction.commit();
  }

  UpdateResult update(const Document& change) {
    auto result =
        update_matching(storage(), kDb, kColl, Document{{"_id", Value(1)}}, change, false, false);
    if (!result) throw std::runtime_error(result.error().display());
    return *result;
  }
};

TEST_F(EarlierRows, AreReadAsStoredUntilAnUpdateChangesThem) {
  // {_id: 1, n: 1, d: {p: 1, p: 2}, t: ["a", "b"] keyed "1", "0"}.
  const core::Bytes stored = raw::doc(
      raw::int32_elem("_id", 1) + raw::int32_elem("n", 1) +
      raw::elem(0x03, "d", raw::doc(raw::int32_elem("p", 1) + raw::int32_elem("p", 2))) +
      raw::elem(0x04, "t",
                raw::doc(raw::elem(0x02, "1", raw::str("a")) + raw::elem(0x02, "0", raw::str("b")))));
  auto as_decoded = [](std::int32_t n) {
    return Document{{"_id", Value(1)},
                    {"n", Value(n)},
                    {"d", Value(Document{{"p", Value(2)}})},
                    {"t", Value(Array{Value("a"), Value("b")})}};
  };
  plant(stored);
  auto found = find_by_id(storage(), kDb, kColl, Value(1));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, stored);
  EXPECT_EQ(raw_docs(), std::vector<core::Bytes>{stored});
  EXPECT_EQ(docs(), std::vector<Document>{as_decoded(1)});

  // Equal to the document as it decodes: matched, not written.
  EXPECT_EQ(update(Document{{"$set", Value(Document{{"d", Value(Document{{"p", Value(2)}})}})}})
                .modified,
            0u);
  EXPECT_EQ(raw_docs(), std::vector<core::Bytes>{stored});

  // An $inc of a top-level Int32 is patched in place in a row in the encoded
  // form; this row goes to the general route, which stores the encoding.
  const std::int64_t from = last_seq() + 1;
  EXPECT_EQ(update(Document{{"$inc", Value(Document{{"n", Value(1)}})}}).modified, 1u);
  EXPECT_EQ(raw_docs(), std::vector<core::Bytes>{bson(as_decoded(2))});
  auto logged = entries(from);
  ASSERT_EQ(logged.size(), 1u);
  const Value* diff = logged[0].second.get("o")->as_document()->get("diff");
  ASSERT_NE(diff, nullptr);
  EXPECT_EQ(*diff->as_document()->get("updatedFields"), Value(Document{{"n", Value(2)}}));
}

}  // namespace
}  // namespace orvandel::storage::testing_support

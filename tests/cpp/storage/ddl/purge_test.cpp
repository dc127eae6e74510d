// Clearing a collection's rows after many single writes: each round fills a
// collection through separate inserts, drops it, and checks that every row
// went and the name starts empty again. The removed rows of earlier rounds
// make the purge's walk mark pages for eviction while it still removes rows
// found there; under the sanitizer build this also checks that no removal
// reads memory already freed.
#include <gtest/gtest.h>

#include "storage/common/api.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using testing_support::encode;

class PurgeAfterInserts : public testing_support::OpenStorage {
 protected:
  std::size_t stored_docs(std::string_view db, std::string_view coll) {
    auto docs = scan_collection(storage(), db, coll);
    EXPECT_TRUE(docs) << docs.error().display();
    return docs ? docs->size() : 0;
  }
};

TEST_F(PurgeAfterInserts, DropAfterManySingleInsertsClearsEveryRound) {
  // The oplog stays off: its writes change when pages are evicted, and
  // without them the purge meets a page marked for eviction far more often.
  storage().write_oplog.store(false);
  constexpr int kRounds = 50;
  constexpr int kDocsPerRound = 200;
  for (int round = 0; round < kRounds; ++round) {
    for (int id = 0; id < kDocsPerRound; ++id) {
      auto inserted =
          insert_one(storage(), "d", "c", encode({{"_id", i32(id)}, {"round", i32(round)}}));
      ASSERT_TRUE(inserted) << "round " << round << ": " << inserted.error().display();
    }
    ASSERT_EQ(stored_docs("d", "c"), std::size_t{kDocsPerRound}) << "round " << round;
    auto dropped = drop_collection(storage(), "d", "c");
    ASSERT_TRUE(dropped) << "round " << round << ": " << dropped.error().display();
    EXPECT_TRUE(*dropped);
    ASSERT_FALSE(*collection_exists(storage(), "d", "c")) << "round " << round;
    ASSERT_EQ(stored_docs("d", "c"), 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace orvandel::storage

// Reads of one collection from several threads while another thread creates
// and drops its indexes and others write documents of no group: the
// documents of the groups never change, so every read has one right answer
// whichever plan it takes and whenever the indexes come and go. The calls
// share the handle's sessions, which are all handed back at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/query/find.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

using core::Document;
using core::Value;

// The count must be a multiple of the number of groups, because the readers expect exactly 1400 /
// 7 = 200 documents in each.
constexpr std::int32_t kDocs = 1400;
constexpr std::int32_t kGroups = 7;
constexpr int kReaders = 3;
constexpr int kIndexRounds = 30;
constexpr int kWriters = 2;

// Throws on failure, because the fatal assertions of GoogleTest can only be used in functions that
// return nothing.
core::Bytes encoded(const Document& doc) {
  auto bytes = core::encode_document(doc);
  if (!bytes) throw std::runtime_error(bytes.error().message);
  return *bytes;
}

// The document must hold a 32-bit integer `_id`, as all those written here do.
std::int32_t id_of(const core::Bytes& bytes) {
  auto doc = core::decode_document(bytes);
  if (!doc) throw std::runtime_error(doc.error().message);
  return doc->get("_id")->get<std::int32_t>();
}

class ConcurrentReads : public testing_support::OpenStorage {
 protected:
  void SetUp() override {
    // The base fixture has to run first: it provides the storage that the insert below goes into.
    OpenStorage::SetUp();
    std::vector<core::Bytes> docs;
    for (std::int32_t i = 0; i < kDocs; ++i) {
      // A document's group is its id modulo 7, and `b` is 0 to 2, so any filter asking for b >= 0
      // keeps the whole group.
      docs.push_back(encoded(Document{{"_id", Value(i)},
                                      {"a", Value(i % kGroups)},
                                      {"b", Value(i % 3)}}));
    }
    auto inserted = insert(storage(), "db", "c", docs, true);
    ASSERT_TRUE(inserted && inserted->inserted == static_cast<std::uint64_t>(kDocs));
  }

  // Creates and drops indexes over `a` until done, then sets `done`.
  void change_indexes(std::atomic<bool>& done) {
    const Document a{{"a", Value(std::int32_t{1})}};
    const Document a_b{{"a", Value(std::int32_t{1})}, {"b", Value(std::int32_t{1})}};
    for (int round = 0; round < kIndexRounds; ++round) {
      // One round takes the collection from no index to `a_1`, to both, to `a_1_b_1` alone and
      // back to none, so readers can meet all of these states and the changes between them.
      EXPECT_TRUE(create_index(storage(), "db", "c", "a_1", a, {}));
      EXPECT_TRUE(create_index(storage(), "db", "c", "a_1_b_1", a_b, {}));
      EXPECT_TRUE(drop_index(storage(), "db", "c", "a_1"));
      EXPECT_TRUE(drop_all_indexes(storage(), "db", "c"));
    }
    // Readers and writers run until this is set. The checks above are therefore of the kind that
    // goes on after a failure; returning early would leave those threads looping.
    done = true;
  }

  void read_until(const std::atomic<bool>& done, int reader) {
    for (int round = 0; !done; ++round) {
      // Readers start at different groups and move on by one each round, so they do not all ask
      // the same thing in step.
      const std::int32_t group = (reader + round) % kGroups;
      const Document by_a{{"a", Value(group)}};
      auto found = find_matching(storage(), "db", "c", by_a);
      ASSERT_TRUE(found) << found.error().display();
      std::vector<std::int32_t> ids;
      for (const core::Bytes& doc : *found) ids.push_back(id_of(doc));
      // The order of the results depends on the plan, so the ids are sorted before they are
      // compared.
      std::sort(ids.begin(), ids.end());
      ASSERT_EQ(ids.size(), static_cast<std::size_t>(kDocs / kGroups)) << "group " << group;
      for (std::size_t k = 0; k < ids.size(); ++k) {
        // Group 3, for example, has to be 3, 10, 17 and so on up to 3 + 7 * 199 = 1396. Together
        // with the size, this catches a repeated document as well as a missing one.
        ASSERT_EQ(ids[k], group + kGroups * static_cast<std::int32_t>(k));
      }
      // The second condition holds for all of the group, so the count is again 200, but the filter
      // now names both fields of `a_1_b_1`.
      const Document by_a_b{{"a", Value(group)},
                            {"b", Value(Document{{"$gte", Value(std::int32_t{0})}})}};
      auto counted = count_matching(storage(), "db", "c", by_a_b);
      ASSERT_TRUE(counted) << counted.error().display();
      ASSERT_EQ(*counted, static_cast<std::uint64_t>(kDocs / kGroups)) << "group " << group;
    }
  }

  // Inserts, replaces and deletes documents without `a` (in no group) until
  // done; returns the ids it left.
  std::vector<std::int32_t> write_until(const std::atomic<bool>& done, int writer) {
    std::vector<std::int32_t> kept;
    for (std::int32_t round = 0; !done; ++round) {
      // Writer 0 counts from 1400 and writer 1 from 1001400. Their ids stay apart from each other
      // and from the groups as long as a writer makes fewer than 1000000 rounds.
      const std::int32_t id = kDocs + writer * 1000000 + round;
      const Value id_value(id);
      auto inserted = insert_one(storage(), "db", "c",
                                 encoded(Document{{"_id", id_value}, {"w", Value(writer)}}));
      EXPECT_TRUE(inserted) << inserted.error().display();
      // The replacement keeps the `_id`, so the document stays the one that the delete below or
      // the final scan looks for.
      auto replaced = replace_by_id(storage(), "db", "c", id_value,
                                    encoded(Document{{"_id", id_value}, {"r", Value(round)}}));
      EXPECT_TRUE(replaced && *replaced);
      // Even rounds delete their document and odd ones leave it, so the final scan checks both
      // that deleted documents are gone and that kept ones survive.
      if (round % 2 == 0) {
        auto deleted = delete_by_id(storage(), "db", "c", id_value);
        EXPECT_TRUE(deleted && *deleted);
      } else {
        kept.push_back(id);
      }
      // Stops after a failure anywhere in the test, so that one fault is not reported again in
      // each further round.
      if (::testing::Test::HasFailure()) break;
    }
    return kept;
  }
};

TEST_F(ConcurrentReads, IndexChangesNeverMakeAReadMissOrRepeatDocuments) {
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    // `reader` is captured by value because the loop goes on changing it. `done` is shared by
    // reference and outlives the threads, which are joined below.
    readers.emplace_back([&, reader] { read_until(done, reader); });
  }
  change_indexes(done);
  for (std::thread& thread : readers) thread.join();
}

TEST_F(ConcurrentReads, WritesAndIndexChangesOnTheSameCollectionWhileOthersRead) {
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int reader = 0; reader < kReaders; ++reader) {
    threads.emplace_back([&, reader] { read_until(done, reader); });
  }
  // Sized before the threads start, so each writer assigns to its own slot and the outer vector
  // never grows under them.
  std::vector<std::vector<std::int32_t>> kept(kWriters);
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] { kept[writer] = write_until(done, writer); });
  }
  change_indexes(done);
  // The kept ids may be read only after this join, which makes the writers' assignments complete
  // and visible here.
  for (std::thread& thread : threads) thread.join();

  // What must remain is the 1400 group documents plus those the writers kept. Comparing sorted
  // lists also shows a document that was scanned twice.
  std::vector<std::int32_t> expected;
  for (std::int32_t i = 0; i < kDocs; ++i) expected.push_back(i);
  for (const auto& ids : kept) expected.insert(expected.end(), ids.begin(), ids.end());
  std::sort(expected.begin(), expected.end());
  auto scanned = scan_collection(storage(), "db", "c");
  ASSERT_TRUE(scanned) << scanned.error().display();
  std::vector<std::int32_t> ids;
  for (const core::Bytes& doc : *scanned) ids.push_back(id_of(doc));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, expected);
  // With all calls finished, no session may still be on lease, and the pool may not hold more idle
  // ones than its default limit.
  EXPECT_EQ(storage().sessions->leased_count(), 0u);
  EXPECT_LE(storage().sessions->idle_count(), SessionPool::default_max_idle());
}

}  // namespace
}  // namespace orvandel::storage

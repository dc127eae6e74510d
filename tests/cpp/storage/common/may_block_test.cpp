// When the operations call their hook: before a wait for a lock another
// thread holds (and only then, for a short call, unless the cache is
// pressed), and before long work, an implicit creation included.
#include "storage/common/may_block.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/recovery/format_checks.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

using testing_support::encode;
using testing_support::OpenStorage;

constexpr std::string_view kDb = "db";
constexpr std::string_view kColl = "c";

// Counts its calls and notes whether the call it serves had finished.
class CountingHook final : public MayBlockHook {
 public:
  explicit CountingHook(const std::atomic<bool>* call_done = nullptr) : call_done_(call_done) {}
  void before_blocking() override {
    if (call_done_ != nullptr && call_done_->load()) called_after_done_ = true;
    calls_.fetch_add(1);
  }
  int calls() const { return calls_.load(); }
  bool called_after_done() const { return called_after_done_.load(); }

 private:
  const std::atomic<bool>* call_done_;
  std::atomic<int> calls_{0};
  std::atomic<bool> called_after_done_{false};
};

// Runs `probe` at its first call, which is the one that matters to a
// caller (may_block.hpp), and counts them all.
class ProbingHook final : public MayBlockHook {
 public:
  explicit ProbingHook(std::function<void()> probe) : probe_(std::move(probe)) {}
  void before_blocking() override {
    if (calls_++ == 0) probe_();
  }
  int calls() const { return calls_; }

 private:
  std::function<void()> probe_;
  int calls_ = 0;
};

core::Value id(int n) { return core::Value(static_cast<std::int32_t>(n)); }

core::Document id_in(int count) {
  core::Array ids;
  for (int i = 0; i < count; ++i) ids.push_back(id(i));
  return {{"_id", core::Value(core::Document{{"$in", core::Value(std::move(ids))}})}};
}

using Call = std::function<bool(MayBlockHook&)>;
using NamedCalls = std::vector<std::pair<std::string, Call>>;

class MayBlock : public OpenStorage {
 protected:
  // The writes by `_id`, each true once it wrote: an insert of 100 + `base`,
  // and a replace, a delete and an update of the stored documents `base` + 1
  // to 3.
  NamedCalls writes_by_id(int base) {
    return {
        {"insert_one",
         [this, base](MayBlockHook& h) {
           return insert_one(storage(), kDb, kColl, encode({{"_id", id(base + 100)}}), h)
               .has_value();
         }},
        {"replace_by_id",
         [this, base](MayBlockHook& h) {
           return replace_by_id(storage(), kDb, kColl, id(base + 1), encode({{"b", id(1)}}), h)
               .value_or(false);
         }},
        {"delete_by_id",
         [this, base](MayBlockHook& h) {
           return delete_by_id(storage(), kDb, kColl, id(base + 2), h).value_or(false);
         }},
        {"update_matching by _id",
         [this, base](MayBlockHook& h) {
           auto updated = update_matching(storage(), kDb, kColl, {{"_id", id(base + 3)}},
                                          {{"$set", core::Value(core::Document{{"b", id(2)}})}},
                                          false, false, h);
           return updated && updated->modified == 1;
         }},
    };
  }

  void SetUp() override {
    OpenStorage::SetUp();
    for (int i = 0; i < 40; ++i) {
      auto inserted = insert_one(storage(), kDb, kColl, encode({{"_id", id(i)}, {"a", id(i % 4)}}));
      ASSERT_TRUE(inserted) << inserted.error().display();
    }
  }

  // Runs `call` on a thread while `held` is locked here, and checks that the
  // call tells its hook once, before it waits, and goes on once `held` is
  // released.
  template <class Mutex>
  void expect_hook_before_wait(Mutex& held, const std::function<bool(MayBlockHook&)>& call) {
    std::atomic<bool> done{false};
    CountingHook hook(&done);
    bool succeeded = false;
    std::unique_lock lock(held);
    std::thread caller([&] {
      succeeded = call(hook);
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (hook.calls() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(hook.calls(), 1);
    EXPECT_FALSE(done.load()) << "the call went on while the lock was held";
    lock.unlock();
    caller.join();
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(hook.calls(), 1);
    EXPECT_FALSE(hook.called_after_done());
  }
};

TEST_F(MayBlock, WriteWaitingForTheCollectionLockCallsTheHookOnceBeforeWaiting) {
  std::shared_ptr<CollectionLock> lock = storage().collection_lock(kDb, kColl);
  for (const auto& [name, write] : writes_by_id(0)) {
    SCOPED_TRACE(name);
    expect_hook_before_wait(*lock, write);
  }
}

TEST_F(MayBlock, UserRecordWaitingForTheDdlMutexCallsTheHookBeforeWaiting) {
  expect_hook_before_wait(storage().ddl_mutex, [&](MayBlockHook& hook) {
    return add_user(storage(), kDb, "ann", "record", false, hook).value_or(false);
  });
}

// Uncontended: short calls keep the caller's side untouched, long ones tell
// it before their work.
TEST_F(MayBlock, OnlyLongWorkCallsTheHookWhenNothingIsContended) {
  using Call = std::function<bool(MayBlockHook&)>;
  struct Case {
    std::string name;
    Call call;
    bool long_work;
  };
  const auto set_b = core::Document{{"$set", core::Value(core::Document{{"b", id(7)}})}};
  auto find = [&](core::Document filter) -> Call {
    return [&, filter](MayBlockHook& h) {
      return find_documents(storage(), kDb, kColl, filter, nullptr, nullptr, h).has_value();
    };
  };
  auto count = [&](core::Document filter) -> Call {
    return [&, filter](MayBlockHook& h) {
      return count_matching(storage(), kDb, kColl, filter, h).has_value();
    };
  };
  auto update = [&](core::Document filter) -> Call {
    return [&, filter](MayBlockHook& h) {
      return update_matching(storage(), kDb, kColl, filter, set_b, true, false, h).has_value();
    };
  };
  auto remove = [&](core::Document filter) -> Call {
    return [&, filter](MayBlockHook& h) {
      return delete_matching(storage(), kDb, kColl, filter, 1, h).has_value();
    };
  };
  auto insert_batch = [&](int size) -> Call {
    return [&, size](MayBlockHook& h) {
      std::vector<core::Bytes> docs;
      for (int i = 0; i < size; ++i) docs.push_back(encode({{"batch", id(i)}}));
      return insert(storage(), kDb, kColl, docs, true, h).has_value();
    };
  };
  auto wait_after = [&](std::int64_t seq) -> Call {
    return [&, seq](MayBlockHook& h) { return wait_for_oplog(storage(), seq, 1, h).has_value(); };
  };
  const std::vector<Case> cases = {
      {"find_by_id",
       [&](MayBlockHook& h) { return find_by_id(storage(), kDb, kColl, id(5), h).has_value(); },
       false},
      {"insert_one",
       [&](MayBlockHook& h) {
         return insert_one(storage(), kDb, kColl, encode({{"x", id(1)}}), h).has_value();
       },
       false},
      {"find by _id", find({{"_id", id(5)}}), false},
      {"find by a few _id", find(id_in(kFewIdLookups)), false},
      {"count by _id", count({{"_id", id(5)}}), false},
      {"update by a few _id", update(id_in(3)), false},
      {"delete by _id", remove({{"_id", id(6)}}), false},
      {"batch of one", insert_batch(1), false},
      {"wait_for_oplog already past", wait_after(0), false},
      {"find by more _id", find(id_in(kFewIdLookups + 1)), true},
      {"find by field", find({{"a", id(1)}}), true},
      {"count all", count({}), true},
      {"update many", update({{"a", id(2)}}), true},
      {"delete by field", remove({{"a", id(3)}}), true},
      {"batch of two", insert_batch(2), true},
      {"wait_for_oplog waiting", wait_after(1000000), true},
      {"scan_collection",
       [&](MayBlockHook& h) { return scan_collection(storage(), kDb, kColl, h).has_value(); },
       true},
      {"create_index",
       [&](MayBlockHook& h) {
         return create_index(storage(), kDb, kColl, "a_1", {{"a", id(1)}}, {}, h).has_value();
       },
       true},
      {"create_collection",
       [&](MayBlockHook& h) { return create_collection(storage(), kDb, "other", h).has_value(); },
       true},
      {"collection_uuid of an existing collection",
       [&](MayBlockHook& h) { return collection_uuid(storage(), kDb, kColl, h).has_value(); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingHook hook;
    EXPECT_TRUE(c.call(hook));
    if (c.long_work) {
      EXPECT_GE(hook.calls(), 1);
    } else {
      EXPECT_EQ(hook.calls(), 0);
    }
  }
}

// A short call leases its session, and begins its transaction on it, only
// after telling its hook while the cache is pressed, a bulk transaction
// runs beside it or a checkpoint runs; otherwise it does not tell it. The
// sampler and the checkpoint thread are stopped, so that only the test sets
// the pressure.
TEST_F(MayBlock, ShortCallsTellTheHookBeforeTheirSessionWhileTheCacheIsPressed) {
  storage().cache_sampler.stop(*storage().conn);
  stop_checkpoint_thread(storage());
  auto short_calls = [&](int base) {
    NamedCalls calls = writes_by_id(base);
    calls.emplace_back("find_by_id", [&, base](MayBlockHook& h) {
      return find_by_id(storage(), kDb, kColl, id(base + 5), h).value_or(std::nullopt).has_value();
    });
    calls.emplace_back("find by _id", [&, base](MayBlockHook& h) {
      auto found =
          find_documents(storage(), kDb, kColl, {{"_id", id(base + 5)}}, nullptr, nullptr, h);
      return found && found->size() == 1;
    });
    return calls;
  };
  // A transaction of the handle's connection, outside its pool, that has
  // written enough to count as a bulk write.
  auto begin_bulk_transaction = [&] {
    wt::WtSession bulk = storage().conn->open_session().value();
    if (!bulk.create("table:bulk", "key_format=q,value_format=u")) {
      throw std::runtime_error("no table");
    }
    wt::WtCursor cursor = bulk.open_cursor("table:bulk").value();
    if (!bulk.begin_transaction()) throw std::runtime_error("no transaction");
    cursor.set_key_q(1);
    cursor.set_value_u(std::string(wt::kBulkTransactionBytes, 'b'));
    if (!cursor.insert() || !storage().conn->bulk_transactions_running()) {
      throw std::runtime_error("no bulk transaction");
    }
    return bulk;
  };
  enum class Beside { PressedCache, BulkTransaction, Checkpoint, Nothing };
  for (const Beside beside : {Beside::PressedCache, Beside::BulkTransaction, Beside::Checkpoint,
                              Beside::Nothing}) {
    const bool pressed = beside != Beside::Nothing;
    CachePressure& pressure = storage().runtime->cache_pressure;
    pressure.set(beside == Beside::PressedCache);
    pressure.set_checkpoint_running(beside == Beside::Checkpoint);
    std::optional<wt::WtSession> bulk;
    if (beside == Beside::BulkTransaction) bulk.emplace(begin_bulk_transaction());
    const int base = beside == Beside::PressedCache      ? 0
                     : beside == Beside::BulkTransaction ? 20
                     : beside == Beside::Checkpoint      ? 30
                                                         : 10;
    for (const auto& [name, call] : short_calls(base)) {
      SCOPED_TRACE(name + (beside == Beside::PressedCache      ? ", pressed"
                           : beside == Beside::BulkTransaction ? ", beside a bulk transaction"
                           : beside == Beside::Checkpoint      ? ", beside a checkpoint"
                                                               : ", not pressed"));
      std::optional<std::size_t> leased_when_told;
      ProbingHook hook([&] { leased_when_told = storage().sessions->leased_count(); });
      EXPECT_TRUE(call(hook));
      if (pressed) {
        ASSERT_TRUE(leased_when_told.has_value());
        EXPECT_EQ(*leased_when_told, 0u);
      } else {
        EXPECT_EQ(hook.calls(), 0);
      }
    }
  }
}

// A write into a collection that does not exist yet, and collection_uuid of
// one, create it: they tell the hook before its table exists. Collections
// share 16 shard tables: each is named so that its table is new.
TEST_F(MayBlock, ImplicitCreationTellsTheHookBeforeTheTableIsCreated) {
  auto table_exists = [&](std::string_view coll) {
    wt::WtSession probe = session();
    auto config = object_config(probe, doc_table_uri(kDb, coll));
    if (!config) throw std::runtime_error(config.error().display());
    return config->has_value();
  };
  auto with_new_table = [&](const std::string& kind) {
    for (int n = 0;; ++n) {
      std::string coll = kind + std::to_string(n);
      if (!table_exists(coll)) return coll;
    }
  };
  using Create = std::function<bool(const std::string&, MayBlockHook&)>;
  const auto set_b = core::Document{{"$set", core::Value(core::Document{{"b", id(1)}})}};
  const std::vector<std::pair<std::string, Create>> creations = {
      {"by_insert",
       [&](const std::string& coll, MayBlockHook& h) {
         return insert_one(storage(), kDb, coll, encode({{"_id", id(1)}}), h).has_value();
       }},
      {"by_upsert",
       [&](const std::string& coll, MayBlockHook& h) {
         auto upserted =
             update_matching(storage(), kDb, coll, {{"_id", id(1)}}, set_b, false, true, h);
         return upserted && upserted->upserted_id.has_value();
       }},
      {"by_uuid",
       [&](const std::string& coll, MayBlockHook& h) {
         return collection_uuid(storage(), kDb, coll, h).has_value();
       }},
  };
  for (const auto& [kind, create] : creations) {
    const std::string coll = with_new_table(kind);
    SCOPED_TRACE(coll);
    std::optional<bool> existed_when_told;
    ProbingHook hook([&] { existed_when_told = table_exists(coll); });
    EXPECT_TRUE(create(coll, hook));
    ASSERT_TRUE(existed_when_told.has_value());
    EXPECT_FALSE(*existed_when_told);
    EXPECT_TRUE(table_exists(coll));
  }
}

}  // namespace
}  // namespace orvandel::storage

// A function that needs a lock held by its caller checks it in debug builds:
// a caller that forgot the lock fails at once with an internal failure
// rather than racing with the work the lock keeps out. Release builds do
// not check, and skip these tests.
#include "storage/common/locks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "base/invariant.hpp"
#include "storage/common/storage.hpp"
#include "storage/ddl/pending.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"

namespace orvandel::storage {
namespace {

#ifdef NDEBUG
constexpr bool kChecked = false;
#else
constexpr bool kChecked = true;
#endif

// What assert_held answers, on another thread with `other_thread`, else on
// the calling one: "held", or the failure's text.
std::string held_answer(const CheckedMutex& mutex, bool other_thread = false) {
  std::string answer = "held";
  auto ask = [&] {
    try {
      mutex.assert_held("the test mutex");
    } catch (const InternalFailure& failure) {
      answer = failure.what();
    }
  };
  if (other_thread) {
    std::thread(ask).join();
  } else {
    ask();
  }
  return answer;
}

TEST(CheckedMutex, OnlyTheHoldingThreadPasses) {
  if (!kChecked) GTEST_SKIP() << "release builds do not check";
  CheckedMutex mutex;
  EXPECT_NE(held_answer(mutex), "held");  // nobody holds it
  {
    std::scoped_lock lock(mutex);
    EXPECT_EQ(held_answer(mutex), "held");
    EXPECT_NE(held_answer(mutex, true), "held");  // held, by another thread
  }
  EXPECT_NE(held_answer(mutex), "held");  // released again
  std::unique_lock lock(mutex, std::try_to_lock);
  ASSERT_TRUE(lock.owns_lock());
  EXPECT_EQ(held_answer(mutex), "held");
}

TEST(CheckedMutex, TheFailureNamesTheLockAndThePlace) {
  if (!kChecked) GTEST_SKIP() << "release builds do not check";
  CheckedMutex mutex;
  const std::string answer = held_answer(mutex);
  EXPECT_TRUE(answer.starts_with("internal failure: the test mutex is not held (")) << answer;
  EXPECT_NE(answer.find("locks_test.cpp:"), std::string::npos) << answer;
}

// The routines that finish drops and renames need the DDL mutex.
struct DdlRoutine {
  const char* name;
  std::function<Result<void>(Storage&)> run;
  friend void PrintTo(const DdlRoutine& routine, std::ostream* out) { *out << routine.name; }
};

class NeedsTheDdlMutex : public testing_support::OpenStorage,
                         public ::testing::WithParamInterface<DdlRoutine> {};

TEST_P(NeedsTheDdlMutex, IsCaughtWithoutItAndRunsWithIt) {
  if (!kChecked) GTEST_SKIP() << "release builds do not check";
  try {
    (void)GetParam().run(storage());
    ADD_FAILURE() << "ran without the DDL mutex";
  } catch (const InternalFailure& failure) {
    EXPECT_TRUE(
        std::string(failure.what()).starts_with("internal failure: the DDL mutex is not held"))
        << failure.what();
  }
  std::scoped_lock ddl(storage().ddl_mutex);
  auto done = GetParam().run(storage());
  EXPECT_TRUE(done) << done.error().display();
}

INSTANTIATE_TEST_SUITE_P(
    Routines, NeedsTheDdlMutex,
    ::testing::Values(
        DdlRoutine{"finish_pending_ddl",
                   [](Storage& s) { return finish_pending_ddl(s, WriteClass::Call); }},
        DdlRoutine{"remove_orphan_rows", [](Storage& s) { return remove_orphan_rows(s); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvandel::storage

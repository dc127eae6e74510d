// Recovery over ranges that drop, rename and create collections again: the
// reopened home holds what the writes left, whether the tables start from
// before the range (a crash after a stable checkpoint) or already hold all
// of it (a home written with logged tables and reopened with non-logged
// ones). No entry brings back a dropped or renamed-away collection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "storage/write/byid.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/oplog/home_state.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

using core::Document;
using core::Value;
using testing_support::encode;
using testing_support::HomeState;

// Histories are lists of steps run against a home, and the tests compare the state after recovery
// with the state of a home that ran the same steps without a crash. With a split, a child process
// runs the steps, takes a stable checkpoint before the step of that index and dies after the last
// one. Without a split, the steps run in this process with logged tables. The parent then opens
// the home with non-logged tables twice and expects no difference either time. Adding a history to
// the table is enough to have it run in these ways.
constexpr const char* kHomeVariable = "REPLAY_RANGE_HOME";
constexpr const char* kHistoryVariable = "REPLAY_RANGE_HISTORY";
constexpr const char* kSplitVariable = "REPLAY_RANGE_SPLIT";

Value i32(std::int32_t v) { return Value(v); }

// Throws so that it can be used inside the step lambdas. In the child an exception ends the test
// before it reports "written", which the parent then notices.
template <class T>
void ok(const Result<T>& result) {
  if (!result) throw std::runtime_error(result.error().display());
}

void put(Storage& s, std::string_view db, std::string_view coll, std::int32_t id,
         std::int32_t x = 0) {
  ok(insert_one(s, db, coll, encode({{"_id", i32(id)}, {"x", i32(x)}})));
}

void rename(Storage& s, std::string_view from, std::string_view to, bool drop_target = false) {
  auto done = rename_collection(s, "d", from, "d", to, drop_target);
  ok(done);
  // A rename can fail in two ways: as an error, caught above, or as a refusal in the returned
  // pair. Letting a refusal pass would run the remaining steps on the wrong collections.
  if (!done->first) throw std::runtime_error("rename refused: " + done->second.value_or(""));
}

using Step = std::function<void(Storage&)>;

struct History {
  std::string name;
  // A step is the smallest unit a checkpoint can fall between; several writes in one step stay on
  // the same side of it.
  std::vector<Step> steps;
};

const std::vector<History>& histories() {
  // Static, because history_named hands out references into it. As an example of an end state,
  // NamesPassedAlong finishes with b holding _id 5, while _id 1 travelled from a over b to c and
  // was dropped there.
  static const std::vector<History> all = {
      {"RenameAfterInsert", {[](Storage& s) { put(s, "d", "a", 1); },
                             [](Storage& s) { rename(s, "a", "b"); }}},
      {"RenamedOverThenAway",
       {[](Storage& s) {
          // These 200 documents vanish when r31 is renamed over n32. The three documents of r31
          // pass through the name n32 and end in r33, the one collection left.
          ok(create_collection(s, "d", "n32"));
          std::vector<core::Bytes> docs;
          for (std::int32_t id = 0; id < 200; ++id) docs.push_back(encode({{"_id", i32(id)}}));
          ok(insert(s, "d", "n32", docs, true));
        },
        [](Storage& s) {
          for (std::int32_t id = 1; id <= 3; ++id) put(s, "d", "r31", id, 31);
        },
        [](Storage& s) { rename(s, "r31", "n32", true); },
        [](Storage& s) { rename(s, "n32", "r33"); }}},
      {"DroppedAndMadeAgain",
       {[](Storage& s) {
          put(s, "d", "a", 1);
          ok(create_index(s, "d", "a", "x_1", Document{{"x", i32(1)}}, {}));
        },
        [](Storage& s) { ok(drop_collection(s, "d", "a")); },
        [](Storage& s) { put(s, "d", "a", 2, 2); }}},
      {"IndexesFollowRenames",
       {[](Storage& s) {
          // At the end "a" has documents 1 to 3 and both indexes, although y_1 was built while the
          // collection was called "b".
          put(s, "d", "a", 1, 1);
          ok(create_index(s, "d", "a", "x_1", Document{{"x", i32(1)}}, {}));
        },
        [](Storage& s) { rename(s, "a", "b"); },
        [](Storage& s) {
          ok(create_index(s, "d", "b", "y_1", Document{{"y", i32(1)}}, {}));
          put(s, "d", "b", 2, 2);
          ok(update_matching(s, "d", "b", Document{{"_id", i32(1)}},
                             Document{{"$set", Value(Document{{"y", i32(7)}})}}, false, false));
        },
        [](Storage& s) { rename(s, "b", "a"); },
        [](Storage& s) { put(s, "d", "a", 3, 3); }}},
      {"DatabaseDropped",
       {[](Storage& s) {
          // After the drop, "c" is new and "a" is made again with _id 2 alone; "b" must stay gone.
          put(s, "x", "a", 1);
          put(s, "x", "b", 1);
        },
        [](Storage& s) { ok(drop_database(s, "x")); },
        [](Storage& s) { put(s, "x", "c", 1); },
        [](Storage& s) { put(s, "x", "a", 2); }}},
      {"NamesPassedAlong",
       {[](Storage& s) { put(s, "d", "a", 1); },
        [](Storage& s) { rename(s, "a", "b"); },
        [](Storage& s) { put(s, "d", "a", 5, 5); },
        [](Storage& s) { rename(s, "b", "c"); },
        [](Storage& s) { rename(s, "a", "b"); },
        [](Storage& s) { ok(drop_collection(s, "d", "c")); }}},
  };
  return all;
}

const History& history_named(std::string_view name) {
  for (const History& history : histories()) {
    if (history.name == name) return history;
  }
  throw std::runtime_error("no history " + std::string(name));
}

// The state every run of the history must end in, from a home that never
// crashed (made once per history).
const HomeState& expected_state(const History& history) {
  static std::map<std::string, HomeState> made;
  auto found = made.find(history.name);
  if (found != made.end()) return found->second;
  testing::TempHome home;
  auto storage = testing_support::open_synced(home.path(), false);
  for (const Step& step : history.steps) step(*storage);
  // References into a std::map survive later insertions, so the returned state stays valid while
  // other histories are added.
  return made.emplace(history.name, testing_support::state_of(*storage)).first->second;
}

// The child runs the history's first steps, takes a stable checkpoint, runs
// the rest and dies.
TEST(ReplayRangeChild, RunsAHistoryAndDies) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  const History& history = history_named(std::getenv(kHistoryVariable));
  const std::size_t split = std::stoul(std::getenv(kSplitVariable));
  auto storage = testing_support::open_synced(std::getenv(kHomeVariable), true);
  for (std::size_t i = 0; i < history.steps.size(); ++i) {
    // With split 0 the checkpoint precedes the first step and the replay covers the whole history.
    // With split 2 the first two steps are already in the tables.
    if (i == split) ok(stable_checkpoint(*storage));
    history.steps[i](*storage);
  }
  testing::report_to_parent("written");
  ::_exit(0);
}

struct RangeCase {
  std::string history;
  std::optional<std::size_t> split;  // none: written logged, reopened non-logged
};

class ReplayRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ReplayRange, EndsWhereTheWritesLeftTheHome) {
  const RangeCase& c = GetParam();
  const History& history = history_named(c.history);
  testing::TempHome home;
  if (c.split) {
    auto child = testing::run_test_in_child(
        "ReplayRangeChild.RunsAHistoryAndDies",
        {{kHomeVariable, home.path()},
         {kHistoryVariable, c.history},
         {kSplitVariable, std::to_string(*c.split)}});
    ASSERT_EQ(testing::child_report(child), "written\n") << child.out << child.err;
  } else {
    // The storage closes at the end of this block, leaving tables that already hold the whole
    // history.
    auto storage = testing_support::open_synced(home.path(), false);
    for (const Step& step : history.steps) step(*storage);
  }
  const HomeState& expected = expected_state(history);
  // The second open shows that the first one, with its replay and close, left a home that still
  // gives the same state.
  for (int open = 0; open < 2; ++open) {
    auto storage = testing_support::open_synced(home.path(), true);
    EXPECT_EQ(testing_support::state_difference(testing_support::state_of(*storage), expected), "")
        << "open " << open;
  }
}

std::vector<RangeCase> range_cases() {
  std::vector<RangeCase> cases;
  for (const History& history : histories()) {
    cases.push_back(RangeCase{history.name, std::nullopt});
    // Six histories with three cases each make 18. Each history has at least two steps, so half
    // its length is never 0 and the two splits differ, as gtest needs distinct names for the
    // cases.
    for (std::size_t split : {std::size_t{0}, history.steps.size() / 2}) {
      cases.push_back(RangeCase{history.name, split});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Histories, ReplayRange, ::testing::ValuesIn(range_cases()),
                         [](const auto& info) {
                           const RangeCase& c = info.param;
                           // The number is how many steps ran before the stable checkpoint; the
                           // child itself dies after the last step.
                           return c.history + (c.split ? "_CrashAfterStep" + std::to_string(*c.split)
                                                       : std::string("_WrittenLogged"));
                         });

}  // namespace
}  // namespace orvandel::storage

// ORV_TRY: the value goes on (moved), an error returns at once (a WtError
// converted as from_wt converts it), and the expression runs once.
#include "storage/common/errors.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace orvandel::storage {
namespace {

using Kind = StorageErrorKind;

// Counts its copies and moves; a pass-up that copies shows here.
struct Tracked {
  // Shared by all instances, so the counts outlive a test body and the fixture has to zero them
  // before each test.
  static inline int copies = 0;
  static inline int moves = 0;
  std::string text;

  explicit Tracked(std::string t) : text(std::move(t)) {}
  Tracked(const Tracked& other) : text(other.text) { ++copies; }
  Tracked(Tracked&& other) noexcept : text(std::move(other.text)) { ++moves; }
  // With both assignments deleted, the two counting constructors are the one way a Tracked can be
  // handed on, so no transfer goes uncounted.
  Tracked& operator=(const Tracked&) = delete;
  Tracked& operator=(Tracked&&) = delete;
};

// The steps after the pass-up that ran; stays 0 when the error returned.
int steps_after = 0;

// R stays open so that one body takes a storage Result as well as a wt::WtResult; the return type
// is the storage one in both cases.
template <class R>
Result<std::string> take_text(R made) {
  // On an error the macro leaves the function from inside this initializer, so `value` is never
  // built and the step below is not counted.
  Tracked value = ORV_TRY(std::move(made));
  ++steps_after;
  return value.text;
}

template <class R>
Result<void> run_void(R done) {
  ORV_TRY(std::move(done));
  ++steps_after;
  return {};
}

class OrvTry : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::copies = 0;
    Tracked::moves = 0;
    steps_after = 0;
  }
};

TEST_F(OrvTry, PassesTheValueOnByMovingIt) {
  auto taken = take_text(Result<Tracked>(std::in_place, "kept"));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, "kept");
  EXPECT_EQ(steps_after, 1);
  EXPECT_EQ(Tracked::copies, 0);
  // The number of moves is left open, as it depends on how the macro hands the value out; what is
  // pinned is that no copy is made.
  EXPECT_GE(Tracked::moves, 1);
}

TEST_F(OrvTry, TakesAMoveOnlyValue) {
  auto deref = [](wt::WtResult<std::unique_ptr<int>> made) -> Result<int> {
    std::unique_ptr<int> p = ORV_TRY(std::move(made));
    return *p;
  };
  // A unique_ptr cannot be copied, so a copy anywhere on this path would already stop the build.
  EXPECT_EQ(deref(std::make_unique<int>(42)).value(), 42);
}

TEST_F(OrvTry, ReturnsAStorageErrorUnchangedBeforeTheRest) {
  auto taken = take_text(Result<Tracked>(std::unexpected(StorageError::internal("bad row"))));
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().debug(), R"(Internal("bad row"))");
  EXPECT_EQ(steps_after, 0);
}

TEST_F(OrvTry, EvaluatesTheExpressionOnce) {
  int calls = 0;
  auto twice = [&]() -> Result<int> {
    auto next = [&]() -> wt::WtResult<int> { return ++calls; };
    // Evaluated once per use, the calls give 1 and 2, hence 12. A macro that ran its argument once
    // to test it and once to take it would give 2 and 4, hence 24 with four calls.
    int first = ORV_TRY(next());
    int second = ORV_TRY(next());
    return first * 10 + second;
  };
  EXPECT_EQ(twice().value(), 12);
  EXPECT_EQ(calls, 2);
}

TEST_F(OrvTry, VoidResultsGoOnOrReturn) {
  EXPECT_TRUE(run_void(Result<void>()).has_value());
  EXPECT_TRUE(run_void(wt::WtResult<void>()).has_value());
  EXPECT_EQ(steps_after, 2);
  auto failed = run_void(Result<void>(std::unexpected(StorageError::write_conflict())));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is(Kind::WriteConflict));
  // Still the 2 from the successful runs above: the failed one added nothing.
  EXPECT_EQ(steps_after, 2);
}

struct WtCase {
  const char* name;
  int code;
  Kind kind;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name in failure
// messages.
void PrintTo(const WtCase& c, std::ostream* os) { *os << c.name; }

class OrvTryWt : public ::testing::TestWithParam<WtCase> {
 protected:
  void SetUp() override { steps_after = 0; }
};

// As from_wt at every call site, not from_commit: only the rollback is a
// write conflict; 22 and the rest stay WiredTiger errors, carried unchanged.
TEST_P(OrvTryWt, ConvertsTheWiredTigerErrorAsFromWt) {
  const WtCase& c = GetParam();
  const wt::WtError error = wt::WtError::from_code(c.code);
  auto with_value = take_text(wt::WtResult<Tracked>(std::unexpected(error)));
  auto with_void = run_void(wt::WtResult<void>(std::unexpected(error)));
  ASSERT_FALSE(with_value.has_value());
  ASSERT_FALSE(with_void.has_value());
  EXPECT_EQ(steps_after, 0);
  for (const StorageError& e : {with_value.error(), with_void.error()}) {
    EXPECT_EQ(e.kind(), c.kind);
    // A write conflict is checked by its kind alone; the WiredTiger code is compared where the
    // kind is Wt.
    if (c.kind == Kind::Wt) {
      ASSERT_NE(e.wt_error(), nullptr);
      EXPECT_EQ(*e.wt_error(), error);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, OrvTryWt,
                         ::testing::Values(WtCase{"Rollback", wt::kRollback, Kind::WriteConflict},
                                           WtCase{"Einval", wt::kInvalidArgument, Kind::Wt},
                                           WtCase{"NotFound", wt::kNotFound, Kind::Wt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvandel::storage

/*
 * Pins that check_invariant returns quietly when its condition holds and otherwise throws
 * InternalFailure with the message and calling file.
 */
#include "base/invariant.hpp"

#include <gtest/gtest.h>

namespace orvandel {
namespace {

TEST(Invariant, HoldingInvariantPassesAndABrokenOneThrowsWithItsPlace) {
  EXPECT_NO_THROW(check_invariant(true, "never seen"));
  try {
    check_invariant(false, "counter went backwards");
    FAIL() << "no exception";
  } catch (const InternalFailure& e) {
    const std::string what = e.what();
    // rfind from 0 matches only a prefix.
    EXPECT_EQ(what.rfind("internal failure: counter went backwards (", 0), 0u) << what;
    EXPECT_NE(what.find("invariant_test.cpp:"), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace orvandel

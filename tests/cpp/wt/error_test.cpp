/*
 * Checks how WiredTiger return codes become error values and how these are printed. A
 * parameterised test builds an error from each code and compares its number, message and display
 * form. The remaining tests cover the debug form, the error for an embedded NUL, and check(),
 * which turns a return code into a result.
 */
#include "wt/error.hpp"

#include <gtest/gtest.h>

namespace orvandel::wt {
namespace {

struct CodeCase {
  int code;
  const char* message;
  const char* display;
};

class WtErrorFromCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(WtErrorFromCode, CarriesWiredTigersTextAndTheCodeUnchanged) {
  const WtError e = WtError::from_code(GetParam().code);
  EXPECT_EQ(e.code, GetParam().code);
  EXPECT_EQ(e.message, GetParam().message);
  EXPECT_EQ(e.display(), GetParam().display);
}

// Negative codes are WiredTiger's own, while 22 is a system errno whose text comes from the C
// library's wording.
INSTANTIATE_TEST_SUITE_P(
    Codes, WtErrorFromCode,
    ::testing::Values(
        CodeCase{kRollback, "WT_ROLLBACK: conflict between concurrent operations",
                 "WiredTiger error -31800: WT_ROLLBACK: conflict between concurrent operations"},
        CodeCase{kDuplicateKey, "WT_DUPLICATE_KEY: attempt to insert an existing key",
                 "WiredTiger error -31801: WT_DUPLICATE_KEY: attempt to insert an existing key"},
        CodeCase{kNotFound, "WT_NOTFOUND: item not found",
                 "WiredTiger error -31803: WT_NOTFOUND: item not found"},
        CodeCase{kInvalidArgument, "Invalid argument", "WiredTiger error 22: Invalid argument"}));

TEST(WtError, DebugIsTheStructureFormWithTheMessageEscaped) {
  EXPECT_EQ(WtError::from_code(kRollback).debug(),
            R"(WtError { code: -31800, message: "WT_ROLLBACK: conflict between concurrent operations" })");
  // The expected text is a raw string, so the newline must appear as a backslash and an n.
  EXPECT_EQ((WtError{5, "say \"hi\"\n"}).debug(), R"(WtError { code: 5, message: "say \"hi\"\n" })");
}

// It shares code 22 with kInvalidArgument but has its own message.
TEST(WtError, InteriorNulIsTheArgumentError) {
  const WtError e = WtError::interior_nul();
  EXPECT_EQ(e.code, 22);
  EXPECT_EQ(e.display(), "WiredTiger error 22: argument contains an interior NUL byte");
}

TEST(WtError, CheckPassesZeroAndWrapsEverythingElse) {
  EXPECT_TRUE(check(0).has_value());
  ASSERT_FALSE(check(kNotFound).has_value());
  EXPECT_EQ(check(kNotFound).error(), WtError::from_code(kNotFound));
}

}  // namespace
}  // namespace orvandel::wt

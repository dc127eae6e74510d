/*
 * Checks the strict decimal parsers and the functions that read environment variables. The parsers
 * run over tables of text and expected result, where an empty optional means the text was refused.
 * The reading tests set one probe variable and query it through several functions: presence needs
 * only that the variable exists, while its text must also be valid UTF-8.
 */
#include "storage/common/env.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvandel::storage {
namespace {

struct I64Case {
  const char* text;
  std::optional<std::int64_t> expected;
};

class ParseEnvI64 : public ::testing::TestWithParam<I64Case> {};

TEST_P(ParseEnvI64, ReadsOnlyStrictDecimal) {
  EXPECT_EQ(parse_env_i64(GetParam().text), GetParam().expected) << GetParam().text;
}

// Each limit is paired with its neighbour: 9223372036854775807 is read, while one more is refused
// rather than clamped or wrapped. One sign and leading zeros are allowed, so 0016 is 16 and not
// octal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseEnvI64,
    ::testing::Values(I64Case{"0", 0}, I64Case{"4", 4}, I64Case{"+4", 4}, I64Case{"-3", -3},
                      I64Case{"0016", 16}, I64Case{"9223372036854775807", INT64_MAX},
                      I64Case{"-9223372036854775808", INT64_MIN},
                      I64Case{"9223372036854775808", std::nullopt},
                      I64Case{"-9223372036854775809", std::nullopt}, I64Case{"", std::nullopt},
                      I64Case{"+", std::nullopt}, I64Case{"-", std::nullopt},
                      I64Case{" 4", std::nullopt}, I64Case{"4 ", std::nullopt},
                      I64Case{"4x", std::nullopt}, I64Case{"+-4", std::nullopt},
                      I64Case{"0x10", std::nullopt}, I64Case{"1e3", std::nullopt},
                      I64Case{"\xd9\xa3", std::nullopt}));  // Arabic-Indic three

struct U64Case {
  const char* text;
  std::optional<std::uint64_t> expected;
};

class ParseEnvU64 : public ::testing::TestWithParam<U64Case> {};

TEST_P(ParseEnvU64, ReadsOnlyStrictDecimal) {
  EXPECT_EQ(parse_env_u64(GetParam().text), GetParam().expected) << GetParam().text;
}

// Any minus sign is refused, so -0 fails although its value would fit, while +30 passes.
INSTANTIATE_TEST_SUITE_P(Cases, ParseEnvU64,
                         ::testing::Values(U64Case{"+30", 30}, U64Case{"0", 0},
                                           U64Case{"18446744073709551615", UINT64_MAX},
                                           U64Case{"18446744073709551616", std::nullopt},
                                           U64Case{"-1", std::nullopt}, U64Case{"-0", std::nullopt},
                                           U64Case{"", std::nullopt}, U64Case{"30s", std::nullopt},
                                           U64Case{" 30", std::nullopt}));

// The variables are read afresh on every call, so these run in-process;
// the open's use of them is tested in child processes (storage_env_test).
class EnvReading : public ::testing::Test {
 protected:
  static constexpr const char* kName = "ORVANDEL_UNIT_ENV_PROBE";
  // The environment belongs to the whole process, so the probe is removed after each test, even a
  // failed one, and cannot leak into the next.
  void TearDown() override { ::unsetenv(kName); }
};

TEST_F(EnvReading, UnsetAndNonUtf8ValuesCountAsUnsetButStillPresent) {
  ::unsetenv(kName);
  EXPECT_FALSE(env_present(kName));
  EXPECT_FALSE(env_text(kName));
  EXPECT_FALSE(env_is_one(kName));
  EXPECT_FALSE(env_i64(kName));

  ::setenv(kName, "", 1);
  EXPECT_TRUE(env_present(kName));
  EXPECT_EQ(env_text(kName), "");
  EXPECT_FALSE(env_is_one(kName));

  ::setenv(kName, "1\xff", 1);
  EXPECT_TRUE(env_present(kName));
  EXPECT_FALSE(env_text(kName));
  EXPECT_FALSE(env_is_one(kName));

  // An overlong encoding of "1" is not UTF-8 either.
  ::setenv(kName, "\xc0\xb1", 1);
  // The payload bits of c0 b1 are 0x31, which a lax decoder would take for the character 1.
  EXPECT_FALSE(env_text(kName));
  // A surrogate encoded directly is refused.
  ::setenv(kName, "\xed\xa0\x80", 1);
  // ed a0 80 would decode to U+D800, the first surrogate.
  EXPECT_FALSE(env_text(kName));
  ::setenv(kName, "\xf4\x90\x80\x80", 1);  // above U+10FFFF
  // f4 90 80 80 works out as 0x100000 + 0x10000 = 0x110000, one past the last code point.
  EXPECT_FALSE(env_text(kName));
  ::setenv(kName, "\xf0\x9f\x98\x80", 1);  // U+1F600
  EXPECT_TRUE(env_text(kName));
}

TEST_F(EnvReading, IsOneMeansExactlyTheSingleCharacterOne) {
  for (const char* value : {"true", "01", "1 ", " 1", "+1", "yes", "2"}) {
    ::setenv(kName, value, 1);
    // The number parser accepts signs and leading zeros, but the flag does not: 01 and +1 have the
    // value one and still do not count.
    EXPECT_FALSE(env_is_one(kName)) << value;
  }
  ::setenv(kName, "1", 1);
  EXPECT_TRUE(env_is_one(kName));
}

TEST_F(EnvReading, NumbersGoThroughTheStrictParser) {
  ::setenv(kName, "+4", 1);
  EXPECT_EQ(env_i64(kName), 4);
  EXPECT_EQ(env_u64(kName), 4u);
  ::setenv(kName, "-4", 1);
  EXPECT_EQ(env_i64(kName), -4);
  // The unsigned reader refuses the sign instead of wrapping -4 to a huge value.
  EXPECT_EQ(env_u64(kName), std::nullopt);
  ::setenv(kName, "4\xff", 1);
  EXPECT_EQ(env_i64(kName), std::nullopt);
}

}  // namespace
}  // namespace orvandel::storage

// Figures read out of configuration text as WiredTiger reads them: the
// nested paths, the last of a repeated key, the size suffixes.
#include "wt/config_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvandel::wt {
namespace {

// One look-up. The path names a key, with a dot stepping into a nested list. An absent value means
// the path is not found, which differs from a key written without a value: that reads as "true".
struct ValueCase {
  const char* text;
  const char* path;
  std::optional<std::string> value;
};

class ConfigValue : public ::testing::TestWithParam<ValueCase> {};

// The text is attached to the assertion so that a failing case can be told from its neighbours,
// many of which share a path.
TEST_P(ConfigValue, IsTheLastOneGivenForItsPath) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(config_value(c.text, c.path), c.value) << c.text;
}

// The last value is chosen for the whole path, not for the outer key. In
// "log=(file_max=1MB),log=(enabled=false)" the second log has no file_max, so the 1MB of the first
// still stands, while log.enabled given twice yields the later "false".
INSTANTIATE_TEST_SUITE_P(
    Texts, ConfigValue,
    ::testing::Values(
        ValueCase{"create,cache_size=256M,log=(enabled=true,file_max=128MB)", "log.file_max",
                  "128MB"},
        ValueCase{"create,cache_size=256M,log=(enabled=true,file_max=128MB)", "cache_size",
                  "256M"},
        // A key of a nested list is not the top-level key of that name.
        ValueCase{"log=(file_max=1MB)", "file_max", std::nullopt},
        ValueCase{"cache_size=256M,cache_size=1G", "cache_size", "1G"},
        ValueCase{"log=(file_max=1MB),log=(enabled=false)", "log.file_max", "1MB"},
        ValueCase{"log=(enabled=true),log=(enabled=false)", "log.enabled", "false"},
        ValueCase{" cache_size : 64M , log = ( file_max = 2MB ) ", "log.file_max", "2MB"},
        ValueCase{"create,log=(enabled)", "log.enabled", "true"},
        ValueCase{"create", "create", "true"},
        // Lists and quoted values around the key do not hide it.
        ValueCase{"extensions=[\"a,b.so\",c],cache_size=8M", "cache_size", "8M"},
        ValueCase{"verbose=[recovery,log],eviction=(threads_min=4),eviction_dirty_trigger=30",
                  "eviction_dirty_trigger", "30"},
        ValueCase{"eviction=(threads_min=4,threads_max=4)", "eviction.threads_max", "4"},
        ValueCase{"statistics=(fast)", "cache_size", std::nullopt},
        ValueCase{"", "cache_size", std::nullopt}));

// Absent bytes mark a text that must be refused, so a refusal cannot be mistaken for a size of
// zero.
struct SizeCase {
  const char* value;
  std::optional<std::uint64_t> bytes;
};

class ConfigSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ConfigSize, ReadsTheSuffixesAsWiredTigerDoes) {
  EXPECT_EQ(config_size(GetParam().value), GetParam().bytes) << GetParam().value;
}

// Each suffix step is a factor of 1024, in either case and with or without the B. A number is
// required before the suffix. 16384P is 2^14 times 2^50, or 2^64, one more than 64 bits hold, so
// it is refused rather than wrapped to 0; the row of nines is too large before any suffix applies.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigSize,
    ::testing::Values(SizeCase{"100", 100}, SizeCase{"128MB", 128ULL << 20},
                      SizeCase{"256M", 256ULL << 20}, SizeCase{"1G", 1ULL << 30},
                      SizeCase{"1gb", 1ULL << 30}, SizeCase{"100KB", 100ULL << 10},
                      SizeCase{"2T", 2ULL << 40}, SizeCase{"3B", 3}, SizeCase{"", std::nullopt},
                      SizeCase{"MB", std::nullopt}, SizeCase{"12X", std::nullopt},
                      SizeCase{"-5", std::nullopt}, SizeCase{"16384P", std::nullopt},
                      SizeCase{"99999999999999999999", std::nullopt}));

// An unknown word gives no value at all, which an EXPECT_EQ against false would not accept, so
// callers can tell it from a real "false".
TEST(ConfigBool, ReadsWordsAndNumbers) {
  EXPECT_EQ(config_bool("true"), true);
  EXPECT_EQ(config_bool("false"), false);
  EXPECT_EQ(config_bool("0"), false);
  EXPECT_EQ(config_bool("1"), true);
  EXPECT_EQ(config_bool("yes"), std::nullopt);
}

}  // namespace
}  // namespace orvandel::wt

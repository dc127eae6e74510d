// The configuration in effect for an open, checked against what WiredTiger
// itself does with the same home, files and environment: the log files it
// writes (where, how large, whether it preallocates) and the cache it sizes.
#include "wt/open_config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/cpp/support/temp_dir.hpp"
#include "wt/connection.hpp"
#include "wt/log_files.hpp"
#include "wt/statistics.hpp"

namespace orvandel::wt {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kKB = 1024;
constexpr std::uint64_t kMB = 1024 * 1024;

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// WIREDTIGER_CONFIG set (or unset, for null) until the end of the scope.
class EnvironmentConfig {
 public:
  explicit EnvironmentConfig(const char* value) {
    if (const char* old = std::getenv(kName)) saved_ = old;
    if (value == nullptr) {
      ::unsetenv(kName);
    } else {
      ::setenv(kName, value, 1);
    }
  }
  EnvironmentConfig(const EnvironmentConfig&) = delete;
  EnvironmentConfig& operator=(const EnvironmentConfig&) = delete;
  ~EnvironmentConfig() {
    if (saved_) {
      ::setenv(kName, saved_->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "WIREDTIGER_CONFIG";
  std::optional<std::string> saved_;
};

// A home for one case, with its sub-folder for log=(path=sub) (WiredTiger
// wants the folder to exist).
struct Home {
  Home() { fs::create_directory(sub()); }
  fs::path path() const { return dir.path(); }
  fs::path sub() const { return path() / "sub"; }
  testing::TempDir dir;
};

WtResult<OpenConfig> read_with(const Home& home, std::string_view text, const char* environment) {
  EnvironmentConfig variable(environment);
  return read_open_config(home.path().string(), text);
}

// ---------------------------------------------------------------------------
// Against WiredTiger.

struct WiredTigerCase {
  const char* name;
  // The home is first created with this text and closed (its log files
  // removed), so that it holds WiredTiger's base file; null: a fresh home.
  const char* created_with;
  const char* user_file;    // WiredTiger.config; null: none
  const char* environment;  // WIREDTIGER_CONFIG; null: unset
  const char* text;         // the open's text
  // What WiredTiger did.
  bool opens;
  std::uint64_t log_bytes;  // the size of the log file it began; 0: no log file
  const char* log_folder;   // where: "" the home, or its sub-folder
  bool preallocates;        // a WiredTigerPreplog.* file appeared
  std::uint64_t cache_bytes;
};

void PrintTo(const WiredTigerCase& c, std::ostream* out) { *out << c.name; }

std::uint32_t log_file_count(const std::string& folder) {
  return static_cast<std::uint32_t>(
      std::ranges::count_if(fs::directory_iterator(folder), [](const fs::directory_entry& entry) {
        return entry.path().filename().string().starts_with("WiredTigerLog.");
      }));
}

std::uint32_t log_files_anywhere(const Home& home) {
  return log_file_count(home.path().string()) + log_file_count(home.sub().string());
}

void remove_log_files(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("WiredTigerLog.") || name.starts_with("WiredTigerPreplog.")) {
      fs::remove(entry.path());
    }
  }
}

bool has_preplog(const fs::path& folder) {
  return preallocated_log_file_count(folder.string()) > 0;
}

// Whether WiredTiger's log server creates a file ahead within `wait`. Its
// absence can only be seen by waiting.
bool preplog_appears(const fs::path& folder, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!has_preplog(folder)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::uint64_t newest_log_file_bytes(const fs::path& folder) {
  const auto number = newest_log_file(folder.string());
  if (!number) return 0;
  char name[32];
  std::snprintf(name, sizeof name, "WiredTigerLog.%010u", static_cast<unsigned>(*number));
  return fs::file_size(folder / name);
}

// The size of a log file as WiredTiger begins it: written whole with zero
// fill, else extended to file_extend (at most file_max), else to file_max.
std::uint64_t begun_log_file_bytes(const LogConfig& log) {
  if (log.zero_fill || log.file_extend == 0) return log.file_max;
  return std::min(log.file_extend, log.file_max);
}

class WhatWiredTigerDoes : public ::testing::TestWithParam<WiredTigerCase> {};

TEST_P(WhatWiredTigerDoes, IsWhatTheReaderSays) {
  const WiredTigerCase& c = GetParam();
  Home home;
  if (c.created_with != nullptr) {
    EnvironmentConfig none(nullptr);
    ASSERT_TRUE(WtConnection::open(home.path().string(), c.created_with));
    remove_log_files(home.path());
    remove_log_files(home.sub());
  }
  if (c.user_file != nullptr) write_file(home.path() / "WiredTiger.config", c.user_file);
  const std::string text = std::string("statistics=(fast),") + c.text;

  std::optional<WtConnection> connection;
  {
    EnvironmentConfig variable(c.environment);
    auto opened = WtConnection::open(home.path().string(), text);
    ASSERT_EQ(opened.has_value(), c.opens) << (opened ? "" : opened.error().display());
    if (opened) connection.emplace(std::move(*opened));
  }
  // Read after the open, as the handle does: a fresh home has its base file.
  const auto read = read_with(home, text, c.environment);
  ASSERT_EQ(read.has_value(), c.opens) << (read ? "" : read.error().display());
  if (!c.opens) return;

  const fs::path folder = *c.log_folder == '\0' ? home.path() : home.path() / c.log_folder;
  if (c.log_bytes == 0) {
    EXPECT_EQ(log_files_anywhere(home), 0u);
    EXPECT_FALSE(read->log.enabled);
  } else {
    EXPECT_TRUE(read->log.enabled);
    EXPECT_EQ(fs::path(read->log.folder), folder);
    EXPECT_EQ(newest_log_file_bytes(folder), c.log_bytes);
    EXPECT_EQ(log_files_anywhere(home), log_file_count(folder.string()));
    EXPECT_EQ(begun_log_file_bytes(read->log), c.log_bytes);
    const auto wait = std::chrono::milliseconds(c.preallocates ? 5000 : 1000);
    EXPECT_EQ(preplog_appears(folder, wait), c.preallocates);
    EXPECT_EQ(read->log.prealloc, c.preallocates);
  }

  // An engine in memory writes no file at all.
  EXPECT_EQ(read->in_memory, !fs::exists(home.path() / "WiredTiger.wt"));

  auto session = connection->open_session().value();
  auto statistics = CacheStatistics::open(session);
  ASSERT_TRUE(statistics) << statistics.error().display();
  EXPECT_EQ(statistics->read().value().max_bytes, static_cast<std::int64_t>(c.cache_bytes));
  EXPECT_EQ(read->cache_bytes, c.cache_bytes);
}

// The log settings every case's log starts from: small files, none ahead.
#define SMALL_LOG "log=(enabled=true,file_max=1MB,prealloc=false)"

INSTANTIATE_TEST_SUITE_P(
    Configurations, WhatWiredTigerDoes,
    ::testing::Values(
        WiredTigerCase{"NoLogByDefault", nullptr, nullptr, nullptr, "create", true, 0, "", false,
                       100 * kMB},
        WiredTigerCase{"OpenText", nullptr, nullptr, nullptr, "create," SMALL_LOG, true, 1 * kMB,
                       "", false, 100 * kMB},
        // Preallocation is on unless a layer turns it off.
        WiredTigerCase{"PreallocatesByDefault", nullptr, nullptr, nullptr,
                       "create,log=(enabled=true,file_max=100KB)", true, 100 * kKB, "", true,
                       100 * kMB},
        // Key by key, within a text too: the later log=() keeps file_max.
        WiredTigerCase{"NestedKeysOneByOne", nullptr, nullptr, nullptr,
                       "create,log=(enabled=true,file_max=2MB),log=(prealloc=false)", true,
                       2 * kMB, "", false, 100 * kMB},
        WiredTigerCase{"EscapedQuoteInAString", nullptr, nullptr, nullptr,
                       "create," SMALL_LOG R"x(,error_prefix="a\",log=(file_max=2MB)")x", true,
                       1 * kMB, "", false, 100 * kMB},
        WiredTigerCase{"LogInASubFolder", nullptr, nullptr, nullptr,
                       "create,log=(enabled=true,file_max=100KB,prealloc=false,path=sub)", true,
                       100 * kKB, "sub", false, 100 * kMB},
        WiredTigerCase{"QuotedLogPath", nullptr, nullptr, nullptr,
                       R"(create,log=(enabled=true,file_max=100KB,path="sub"))", true, 100 * kKB,
                       "sub", true, 100 * kMB},
        WiredTigerCase{"FileExtendBelowFileMax", nullptr, nullptr, nullptr,
                       "create," SMALL_LOG ",file_extend=(log=512KB)", true, 512 * kKB, "", false,
                       100 * kMB},
        WiredTigerCase{"FileExtendAboveFileMax", nullptr, nullptr, nullptr,
                       "create," SMALL_LOG ",file_extend=(log=4MB)", true, 1 * kMB, "", false,
                       100 * kMB},
        WiredTigerCase{"ZeroFillWritesTheWholeFile", nullptr, nullptr, nullptr,
                       "create," SMALL_LOG ",log=(zero_fill=true),file_extend=(log=512KB)", true,
                       1 * kMB, "", false, 100 * kMB},
        WiredTigerCase{"InMemory", nullptr, nullptr, nullptr, "create,in_memory=true,cache_size=16MB",
                       true, 0, "", false, 16 * kMB},
        // WiredTiger.config comes after the open's text.
        WiredTigerCase{"UserFileOverText", nullptr, "log=(file_max=2MB)\ncache_size=64MB\n",
                       nullptr, "create," SMALL_LOG ",cache_size=32MB", true, 2 * kMB, "", false,
                       64 * kMB},
        WiredTigerCase{"UserFileComments", nullptr,
                       "# first line\n  # indented\n\n\tlog=(file_max=2MB)\n#log=(file_max=3MB)\n",
                       nullptr, "create," SMALL_LOG, true, 2 * kMB, "", false, 100 * kMB},
        WiredTigerCase{"UserFileContinuation", nullptr, "log=(file_max=2\\\nMB)\n", nullptr,
                       "create," SMALL_LOG, true, 2 * kMB, "", false, 100 * kMB},
        // A backslash pair does not end the quoted string...
        WiredTigerCase{"UserFileEscapedQuote", nullptr,
                       "error_prefix=\"a\\\"\nlog=(file_max=2MB)\"\n", nullptr, "create," SMALL_LOG,
                       false, 0, "", false, 0},
        // ... nor does an escaped backslash: the quote after it does.
        WiredTigerCase{"UserFileEscapedBackslash", nullptr,
                       "error_prefix=\"a\\\\\"\nlog=(file_max=2MB)\n", nullptr, "create," SMALL_LOG,
                       true, 2 * kMB, "", false, 100 * kMB},
        // WiredTiger never reads a file's last byte.
        WiredTigerCase{"UserFileLastByteUnread", nullptr, "log=(file_max=2MB)x", nullptr,
                       "create," SMALL_LOG, true, 2 * kMB, "", false, 100 * kMB},
        WiredTigerCase{"UserFileWithoutLastNewline", nullptr, "log=(file_max=2MB)", nullptr,
                       "create," SMALL_LOG, false, 0, "", false, 0},
        WiredTigerCase{"UserFileCarriageReturns", nullptr, "log=(file_max=1MB)\r\nlog=(file_max=2MB)\r\n",
                       nullptr, "create," SMALL_LOG, true, 2 * kMB, "", false, 100 * kMB},
        // WIREDTIGER_CONFIG comes last.
        WiredTigerCase{"EnvironmentOverUserFile", nullptr, "log=(file_max=2MB)\n",
                       "log=(file_max=100KB),cache_size=48MB", "create," SMALL_LOG, true,
                       100 * kKB, "", false, 48 * kMB},
        WiredTigerCase{"UseEnvironmentFalse", nullptr, nullptr, "log=(file_max=2MB)",
                       "create,use_environment=false," SMALL_LOG, true, 1 * kMB, "", false,
                       100 * kMB},
        // The variable cannot turn itself off.
        WiredTigerCase{"UseEnvironmentFalseInTheVariable", nullptr, nullptr,
                       "use_environment=false,log=(file_max=2MB)", "create," SMALL_LOG, true,
                       2 * kMB, "", false, 100 * kMB},
        // The base file comes first: the open's text sets what it sets.
        WiredTigerCase{"BaseFileUnderText", SMALL_LOG ",create,cache_size=32MB", nullptr, nullptr,
                       "log=(file_max=2MB)", true, 2 * kMB, "", false, 32 * kMB},
        WiredTigerCase{"BaseFileUnderUserFile", "create,log=(enabled=true,file_max=2MB)",
                       "log=(prealloc=false)\n", nullptr, "cache_size=32MB", true, 2 * kMB, "",
                       false, 32 * kMB},
        // Without the base file the log is off again, WiredTiger's default.
        WiredTigerCase{"ConfigBaseFalseInText", "create," SMALL_LOG, nullptr, nullptr,
                       "config_base=false", true, 0, "", false, 100 * kMB},
        WiredTigerCase{"ConfigBaseFalseInVariable", "create," SMALL_LOG, nullptr,
                       "config_base=false", "", true, 0, "", false, 100 * kMB},
        WiredTigerCase{"ConfigBaseVariableOverText", "create," SMALL_LOG, nullptr,
                       "config_base=true", "config_base=false", true, 1 * kMB, "", false,
                       100 * kMB},
        WiredTigerCase{"ConfigBaseFalseInIgnoredVariable", "create," SMALL_LOG, nullptr,
                       "config_base=false", "use_environment=false", true, 1 * kMB, "", false,
                       100 * kMB}),
    [](const ::testing::TestParamInfo<WiredTigerCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What WiredTiger shows no figure of.

TEST(OpenConfig, JoinsTheUserFileAsWiredTigerDoes) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view file;
    const char* joined;
  };
  for (const Case& c : {
           // The file's last byte is never read.
           Case{"cache_size=1G\n", ",cache_size=1G"},
           Case{"cache_size=1G\n\n\n", ",cache_size=1G,"},
           Case{"cache_size=1G\n#", ",cache_size=1G,"},
           // A comma for every line, comments included.
           Case{"# first\n\n  # second\ncache_size=1G\n", ",,,cache_size=1G"},
           Case{"log=(file_max=2MB,\\\n  prealloc=false)\n", ",log=(file_max=2MB,  prealloc=false)"},
           Case{"error_prefix=\"a\\\"b\"\n", ",error_prefix=\"a\\\"b\""},
           Case{"error_prefix=\"a\\\\\"\n#x\n", ",error_prefix=\"a\\\\\","},
           // WiredTiger keeps the text as a C string.
           Case{"cache_size=1G\0log=(\n"sv, ",cache_size=1G"},
       }) {
    SCOPED_TRACE(c.file);
    Home home;
    write_file(home.path() / "WiredTiger.config", c.file);
    const auto read = read_with(home, "create", nullptr);
    ASSERT_TRUE(read) << read.error().display();
    ASSERT_EQ(read->layers.size(), 2u);
    EXPECT_EQ(read->layers[1], c.joined);
  }
}

// A file WiredTiger cannot read fails its open, and the reading.
TEST(OpenConfig, AUserFileThatIsAFolderFailsLikeTheOpen) {
  Home home;
  fs::create_directory(home.path() / "WiredTiger.config");
  EnvironmentConfig none(nullptr);
  EXPECT_FALSE(WtConnection::open(home.path().string(), "create"));
  EXPECT_FALSE(read_open_config(home.path().string(), "create"));
}

TEST(OpenConfig, StacksOnlyTheLayersThatApply) {
  Home home;
  write_file(home.path() / "WiredTiger.basecfg", "# made at create\nlog=(file_max=2MB)\n");
  write_file(home.path() / "WiredTiger.config", "cache_size=2G\n");
  auto layers = [&](const char* text, const char* environment) {
    const auto read = read_with(home, text, environment);
    EXPECT_TRUE(read) << text;
    return read ? read->layers : std::vector<std::string>{};
  };
  using Layers = std::vector<std::string>;
  EXPECT_EQ(layers("create", "cache_size=1G"),
            (Layers{",,log=(file_max=2MB)", "create", ",cache_size=2G", "cache_size=1G"}));
  EXPECT_EQ(layers("config_base=false", nullptr), (Layers{"config_base=false", ",cache_size=2G"}));
  EXPECT_EQ(layers("", "config_base=false"), (Layers{"", ",cache_size=2G", "config_base=false"}));
  EXPECT_EQ(layers("use_environment=false", "cache_size=1G"),
            (Layers{",,log=(file_max=2MB)", "use_environment=false", ",cache_size=2G"}));
  // WiredTiger skips an empty variable and an empty file.
  write_file(home.path() / "WiredTiger.config", "");
  EXPECT_EQ(layers("", ""), (Layers{",,log=(file_max=2MB)", ""}));
}

TEST(OpenConfig, ReadsTheSettingsNoFileShowsQuickly) {
  Home home;
  auto read = [&](const char* text) {
    auto config = read_with(home, text, nullptr);
    EXPECT_TRUE(config) << text;
    return config.value_or(OpenConfig{});
  };
  const OpenConfig defaults = read("");
  EXPECT_FALSE(defaults.in_memory);
  EXPECT_FALSE(defaults.readonly);
  EXPECT_FALSE(defaults.log.enabled);
  EXPECT_EQ(defaults.log.folder, home.path().string());
  EXPECT_EQ(defaults.log.file_max, 100 * kMB);
  EXPECT_TRUE(defaults.log.prealloc);
  EXPECT_FALSE(defaults.log.zero_fill);
  EXPECT_TRUE(defaults.log.archive);
  EXPECT_EQ(defaults.log.file_extend, 0u);
  EXPECT_EQ(defaults.checkpoint_retention, 0u);
  EXPECT_EQ(defaults.cache_bytes, 100 * kMB);
  EXPECT_EQ(defaults.dirty_trigger_bytes, 20 * kMB);

  EXPECT_TRUE(read("readonly=true").readonly);
  EXPECT_TRUE(read("in_memory=1").in_memory);
  EXPECT_FALSE(read("log=(archive=false)").log.archive);
  EXPECT_EQ(read("debug_mode=(checkpoint_retention=3)").checkpoint_retention, 3u);
  // An absolute log path stands alone.
  const std::string absolute = home.sub().string();
  EXPECT_EQ(read(("log=(path=" + absolute + ")").c_str()).log.folder, absolute);
  // The dirty trigger: a percentage of the cache up to 100, bytes above.
  EXPECT_EQ(read("cache_size=200MB,eviction_dirty_trigger=30").dirty_trigger_bytes, 60 * kMB);
  EXPECT_EQ(read("cache_size=1000,eviction_dirty_trigger=3").dirty_trigger_bytes, 30u);
  EXPECT_EQ(read("eviction_dirty_trigger=100").dirty_trigger_bytes, 100 * kMB);
  EXPECT_EQ(read("eviction_dirty_trigger=101").dirty_trigger_bytes, 101u);
  EXPECT_EQ(read("eviction_dirty_trigger=50MB").dirty_trigger_bytes, 50 * kMB);
}

TEST(OpenConfig, RefusesATextTheOpenRefuses) {
  Home home;
  const auto nul = read_with(home, std::string_view("create\0log=(", 12), nullptr);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), WtError::interior_nul());
  for (const char* text : {"log=(file_max=1MB", "cache_size=("}) {
    const auto read = read_with(home, text, nullptr);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code, kInvalidArgument);
  }
  // A layer the look-ups never reach is checked as well.
  write_file(home.path() / "WiredTiger.basecfg", "log=(\n\n");
  EXPECT_FALSE(read_with(home, "cache_size=1G,log=(file_max=1MB,enabled,prealloc,archive,"
                               "zero_fill,path=x),file_extend=(log=1MB),in_memory=false,"
                               "readonly=false,debug_mode=(checkpoint_retention=0),"
                               "eviction_dirty_trigger=20", nullptr));
}

}  // namespace
}  // namespace orvandel::wt

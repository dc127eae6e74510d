#include "wt/log_files.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace orvandel::wt {
namespace {

constexpr std::string_view kLogFilePrefix = "WiredTigerLog.";

// The file's number when `name` is a log file's name.
std::optional<std::uint32_t> log_file_number(std::string_view name) {
  if (!name.starts_with(kLogFilePrefix)) return std::nullopt;
  std::string_view digits = name.substr(kLogFilePrefix.size());
  std::uint32_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return number;
}

// Calls `each` with the number of every log file of `home`.
template <class Each>
void for_each_log_file(const std::string& home, Each&& each) {
  std::error_code error;
  std::filesystem::directory_iterator entries(home, error);
  if (error) return;
  for (const auto& entry : entries) {
    if (auto number = log_file_number(entry.path().filename().native())) each(*number);
  }
}

}  // namespace

std::optional<std::uint32_t> newest_log_file(const std::string& home) {
  std::optional<std::uint32_t> newest;
  for_each_log_file(home, [&](std::uint32_t number) {
    if (!newest || number > *newest) newest = number;
  });
  return newest;
}

bool log_file_exists(const std::string& home, std::uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%010u", static_cast<unsigned>(number));
  const std::string path = home + "/" + std::string(kLogFilePrefix) + name;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::uint32_t log_file_count(const std::string& home) {
  std::uint32_t count = 0;
  for_each_log_file(home, [&](std::uint32_t) { ++count; });
  return count;
}

}  // namespace orvandel::wt

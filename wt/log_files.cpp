#include "wt/log_files.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvandel::wt {
namespace {

constexpr std::string_view kLogFilePrefix = "WiredTigerLog.";
constexpr std::string_view kPreallocatedFilePrefix = "WiredTigerPreplog.";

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

// Calls `each` with the name of every entry of `folder`.
template <class Each>
void for_each_name(const std::string& folder, Each&& each) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (const auto& entry : entries) each(std::string_view(entry.path().filename().native()));
}

bool log_file_exists(const std::string& folder, std::uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%010u", static_cast<unsigned>(number));
  const std::string path = folder + "/" + std::string(kLogFilePrefix) + name;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::uint32_t> newest_log_file(const std::string& folder) {
  std::optional<std::uint32_t> newest;
  for_each_name(folder, [&](std::string_view name) {
    auto number = log_file_number(name);
    if (number && (!newest || *number > *newest)) newest = number;
  });
  return newest;
}

std::uint32_t preallocated_log_file_count(const std::string& folder) {
  std::uint32_t count = 0;
  for_each_name(folder, [&](std::string_view name) {
    if (name.starts_with(kPreallocatedFilePrefix)) ++count;
  });
  return count;
}

LogFollower::LogFollower(std::string folder)
    : folder_(std::move(folder)), newest_(newest_log_file(folder_)) {}

std::optional<std::uint32_t> LogFollower::newest() {
  if (!newest_) return std::nullopt;
  while (log_file_exists(folder_, *newest_ + 1)) ++*newest_;
  // WiredTiger never removes the file it writes: the log has moved past the
  // newest seen, and the files after it that a stat would find next may be
  // gone too.
  if (!log_file_exists(folder_, *newest_)) {
    if (auto listed = newest_log_file(folder_); listed && *listed > *newest_) newest_ = listed;
  }
  return newest_;
}

}  // namespace orvandel::wt

#include "temp_home.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace orvandel::testing {

namespace {

// A memory file system where there is one: WiredTiger syncs its files at
// every table creation and checkpoint, which dominates the tests on a disk.
std::filesystem::path base_directory() {
  std::error_code error;
  std::filesystem::path shm = "/dev/shm";
  if (std::filesystem::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0) return shm;
  return std::filesystem::temp_directory_path();
}

}  // namespace

TempHome::TempHome() {
  std::string pattern = (base_directory() / "orvandel-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempHome::~TempHome() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvandel::testing

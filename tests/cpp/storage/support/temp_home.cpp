#include "temp_home.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace orvandel::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvandel-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempHome::~TempHome() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvandel::testing

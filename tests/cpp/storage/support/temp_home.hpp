// A fresh, empty directory for one WiredTiger home, removed with everything
// in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace orvandel::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orvandel::testing

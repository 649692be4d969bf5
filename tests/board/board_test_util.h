// Test support for the board: a temporary folder, removed when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace board_testing {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vaskaro-board-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace board_testing

// Test support: a fresh headless machine in a fresh working directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/headless/host.h"
#include "hosts/keymap.h"

namespace testing_support {

// Starts a fresh headless machine (and the keys, if any) and moves into an empty temporary
// directory that is removed again when the object goes.
class TestMachine {
 public:
  explicit TestMachine(hosts::headless::HeadlessConfig config = {}) {
    char pattern[] = "/tmp/vaskaro-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    hosts::headless::Start(config);
  }
  ~TestMachine() {
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_;
};

// Scripted keys by their names, each 10 ms after the program read the one before.
inline std::vector<hosts::headless::ScriptedKey> KeysFromNames(const std::vector<std::string>& names) {
  std::vector<hosts::headless::ScriptedKey> keys;
  for (const std::string& name : names) {
    hosts::KeyCode code;
    EXPECT_TRUE(hosts::KeyFromName(name, code)) << name;
    keys.push_back({10, code.character, code.scan});
  }
  return keys;
}

// Whole files as bytes.
inline void WriteFile(const std::filesystem::path& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testing_support

// The working folder of a fuzz target: a folder of its own under the temporary folder, the
// current folder while the target runs, removed at the end. Paths on the command line (the
// corpus, artifacts) are taken relative to where the target was started.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz_support {

inline std::filesystem::path& WorkDir() {
  static std::filesystem::path dir;
  return dir;
}

inline void RemoveWorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(WorkDir(), ignored);
}

// Folders that earlier runs of this target left when they were killed: their process is gone.
inline void RemoveOrphans(const std::filesystem::path& tmp, const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tmp, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string pid = name.substr(prefix.size());
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!std::filesystem::exists("/proc/" + pid)) std::filesystem::remove_all(entry.path(), ec);
  }
}

// Call from LLVMFuzzerInitialize with its arguments.
inline void EnterWorkDir(int* argc, char*** argv, const std::string& target) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  const std::filesystem::path start = std::filesystem::current_path();
  bool artifactPrefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i > 0 && !arg.empty() && arg[0] != '-' && arg[0] != '/') arg = (start / arg).string();
    for (const char* option : {"-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
      const std::string o = option;
      if (arg.rfind(o, 0) == 0 && arg.size() > o.size() && arg[o.size()] != '/') {
        arg = o + (start / arg.substr(o.size())).string();
      }
    }
    artifactPrefix = artifactPrefix || arg.rfind("-artifact_prefix=", 0) == 0;
    args.push_back(arg);
  }
  if (!artifactPrefix) args.push_back("-artifact_prefix=" + start.string() + "/");
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();

  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  const std::string prefix = "vaskaro-fuzz-" + target + "-";
  RemoveOrphans(tmp, prefix);
  WorkDir() = tmp / (prefix + std::to_string(::getpid()));
  std::filesystem::create_directory(WorkDir());
  std::filesystem::current_path(WorkDir());
  std::atexit(RemoveWorkDir);
}

}  // namespace fuzz_support

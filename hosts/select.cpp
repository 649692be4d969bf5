#include "hosts/select.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "hosts/headless/host.h"
#include "hosts/replay.h"
#include "hosts/sdl/host.h"
#include "hosts/sdl/settings.h"
#include "hosts/switches.h"

#ifndef VASKARO_MODULE_DIR_FROM_BIN
#define VASKARO_MODULE_DIR_FROM_BIN "."
#endif

namespace hosts {
namespace {

constexpr const char* kWindowModule = "vaskaro-window.so";
constexpr int kNoWindowStatus = 1;  // as when no window can be opened

sdl::CommandLineSettings commandLine;  // the window's settings the switches gave

// The window host, loaded on first use from beside the program (or, for a program installed
// apart from it, from the program directory of the installation), and given the command
// line's settings. The program itself links no SDL, so a headless run never loads it.
const sdl::WindowHost& Window() {
  static const sdl::WindowHost* host = nullptr;
  if (host != nullptr) return *host;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  std::string tried;
  for (const std::filesystem::path& dir : {here, here / VASKARO_MODULE_DIR_FROM_BIN}) {
    const std::string path = (dir / kWindowModule).lexically_normal().string();
    if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      using Entry = const sdl::WindowHost* (*)();
      const auto entry = reinterpret_cast<Entry>(::dlsym(module, "vaskaro_window_host"));
      if (entry != nullptr && (host = entry()) != nullptr) {
        host->useCommandLine(commandLine);
        return *host;
      }
    }
    const char* why = ::dlerror();
    tried += std::string("\nvaskaro:   ") + (why != nullptr ? why : path + ": no window host in it");
  }
  std::fprintf(stderr, "vaskaro: cannot load the window host:%s\n", tried.c_str());
  std::fprintf(stderr, "vaskaro: (VASKARO_HOST=headless runs without a window)\n");
  std::exit(kNoWindowStatus);
}

}  // namespace

void TakeHostSwitches(int& argc, char** argv) {
  const HostSwitches switches = TakeSwitches(argc, argv);
  std::string problem = switches.error;
  for (std::size_t i = 0; i < switches.settings.size() && problem.empty(); ++i) {
    std::string why;
    const auto& [key, value] = switches.settings[i];
    if (!sdl::CheckSettingValue(key, value, why)) problem = switches.typed[i] + ": '" + value + "' " + why;
  }
  commandLine = switches.settings;
  ActOnSwitches(switches, problem, [] {
    std::fputs("\n", stdout);
    Window().printSettingsHelp();
  });
}

void StartFromEnvironment() {
  // The launcher asks for a setting it acts on (the board), read by the settings' own rules.
  if (const char* key = std::getenv("VASKARO_PRINT_SETTING")) {
    if (Window().printSetting(key)) std::exit(0);
    std::fprintf(stderr, "vaskaro: VASKARO_PRINT_SETTING: '%s' is no setting\n", key);
    std::exit(2);
  }
  const char* hostName = std::getenv("VASKARO_HOST");
  const std::string name = hostName != nullptr ? hostName : "";
  if (name != "headless" && !name.empty() && name != "sdl") {
    std::fprintf(stderr, "vaskaro: unknown VASKARO_HOST '%s' (use sdl or headless)\n", name.c_str());
    std::exit(2);
  }
  if (std::getenv("VASKARO_REPLAY") != nullptr) {
    if (name == "headless") {
      replay::StartPlaybackFromEnvironment({});
    } else {
      Window().startPlayback();
    }
    return;
  }
  replay::StartRecordingFromEnvironment();  // before the host starts: it may press keys at once
  if (name == "headless") {
    headless::StartFromEnvironment();
  } else {
    Window().start();
  }
}

void StartRuntime(int argc, char** argv) { replay::StartRuntime(argc, argv); }

replay::Screen WindowPlaybackScreen() { return Window().playbackScreen(); }

}  // namespace hosts

#include "hosts/select.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/headless/host.h"
#include "hosts/replay.h"
#include "hosts/sdl/desktop.h"
#include "hosts/sdl/host.h"
#include "hosts/sdl/settings.h"
#include "hosts/switches.h"

namespace hosts {

void TakeHostSwitches(int& argc, char** argv) {
  const HostSwitches switches = TakeSwitches(argc, argv);
  std::string problem = switches.error;
  for (std::size_t i = 0; i < switches.settings.size() && problem.empty(); ++i) {
    std::string why;
    const auto& [key, value] = switches.settings[i];
    if (!sdl::CheckSettingValue(key, value, why)) problem = switches.typed[i] + ": '" + value + "' " + why;
  }
  sdl::desktop::UseCommandLine(switches.settings);
  ActOnSwitches(switches, problem, [] {
    std::fputs("\n", stdout);
    sdl::desktop::PrintSettingsHelp();
  });
}

void StartFromEnvironment() {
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
      sdl::StartPlaybackFromEnvironment();
    }
    return;
  }
  replay::StartRecordingFromEnvironment();  // before the host starts: it may press keys at once
  if (name == "headless") {
    headless::StartFromEnvironment();
  } else {
    sdl::Start();
  }
}

void StartRuntime(int argc, char** argv) { replay::StartRuntime(argc, argv); }

}  // namespace hosts

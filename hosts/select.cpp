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
  if (!problem.empty()) {
    std::fprintf(stderr, "vaskaro: %s\nvaskaro: vaskaro --help lists the options\n", problem.c_str());
    std::exit(2);
  }
  sdl::desktop::UseCommandLine(switches.settings);
  if (switches.help) {
    std::fputs((UsageText() + "\n").c_str(), stdout);
    sdl::desktop::PrintSettingsHelp();
    std::exit(0);
  }
  if (switches.version) {
    std::fputs(VersionText().c_str(), stdout);
    std::exit(0);
  }
  for (const std::string& word : switches.unknown) {
    std::fprintf(stderr, "vaskaro: %s is not an option (vaskaro --help lists them); it goes to the game as it is\n",
                 word.c_str());
  }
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

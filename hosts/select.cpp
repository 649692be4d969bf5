#include "hosts/select.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/headless/host.h"
#include "hosts/replay.h"
#include "hosts/sdl/desktop.h"
#include "hosts/sdl/host.h"

namespace hosts {

void StartFromEnvironment() {
  // The launcher's --help: the window settings and their current values, and nothing else.
  if (const char* help = std::getenv("VASKARO_SETTINGS_HELP"); help != nullptr && *help == '1') {
    sdl::desktop::PrintSettingsHelp();
    std::exit(0);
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

#include "hosts/select.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/headless/host.h"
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
  if (name == "headless") {
    headless::StartFromEnvironment();
  } else if (name.empty() || name == "sdl") {
    sdl::Start();
  } else {
    std::fprintf(stderr, "vaskaro: unknown VASKARO_HOST '%s' (use sdl or headless)\n", name.c_str());
    std::exit(2);
  }
}

}  // namespace hosts

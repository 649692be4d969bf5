// The browser build's choice of host: the page's host, or the headless host when
// VASKARO_HOST=headless (the program under Node).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/headless/host.h"
#include "hosts/replay.h"
#include "hosts/select.h"
#include "hosts/switches.h"
#include "hosts/web/host.h"

namespace hosts {

// The page and Node have no window: its switches are taken off and mean nothing here.
void TakeHostSwitches(int& argc, char** argv) {
  const HostSwitches switches = TakeSwitches(argc, argv);
  ActOnSwitches(switches, switches.error, nullptr);
}

void StartFromEnvironment() {
  const char* hostName = std::getenv("VASKARO_HOST");
  const std::string name = hostName != nullptr ? hostName : "";
  if (name == "headless") {
    replay::StartRecordingFromEnvironment();  // before the host starts: it may press keys at once
    headless::StartFromEnvironment();
  } else if ((name.empty() || name == "web") && std::getenv("VASKARO_REPLAY") != nullptr) {
    web::StartPlayback();  // a recording on the page (the world board's recording page)
  } else if (name.empty() || name == "web") {
    replay::StartRecording(web::kRecordingPath);  // every session, for the page's download link
    web::Start();
  } else {
    std::fprintf(stderr, "vaskaro: unknown VASKARO_HOST '%s' (use web or headless)\n", name.c_str());
    std::exit(2);
  }
}

void StartRuntime(int argc, char** argv) { replay::StartRuntime(argc, argv); }

}  // namespace hosts

// The desktop program's host, chosen by VASKARO_HOST: the SDL2 window (the default) or the
// headless host.
#pragma once

namespace hosts {

// Sets up the machine and starts the chosen host; an unknown name ends the program with
// status 2.
void StartFromEnvironment();

}  // namespace hosts

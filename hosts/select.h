// The desktop program's host, chosen by VASKARO_HOST: the SDL2 window (the default) or the
// headless host; VASKARO_RECORD records the session, VASKARO_REPLAY plays one back. The
// window host is a module (vaskaro-window.so) loaded only when it is chosen.
#pragma once

#include "hosts/replay.h"

namespace hosts {

// Takes the host's switches off the command line (hosts/switches.h), before the host starts:
// --help and --version print and end the program with status 0, a switch without a usable
// value ends it with status 2, and the window's switches become its settings.
void TakeHostSwitches(int& argc, char** argv);
// Sets up the machine and starts the chosen host; an unknown name ends the program with
// status 2.
void StartFromEnvironment();
// Gives the machine the program's command line (a recording's, during a playback).
void StartRuntime(int argc, char** argv);
// The vaskaro-replay command: reads its options and starts the playback they ask for; bad
// options or a recording that is not valid end the program with status 2.
void StartReplayCommand(int argc, char** argv);
// A playback's screen in a window (from the window host).
replay::Screen WindowPlaybackScreen();

}  // namespace hosts

// The SDL2 host: machine time on the wall clock, the frame in a window while mode 13h is on,
// keys from the window, or from the terminal while there is no window.
#pragma once

#include <cstdint>

#include "hosts/replay.h"
#include "hosts/sdl/settings.h"

namespace hosts::sdl {

// Resets the machine and drives it with the SDL2 host (the program's default host).
void Start();

// Machine time minus the host's wall clock (ns): while the program runs, it trails by at most
// a refresh period; it leads only in the millisecond after a key wait. For measurements.
std::int64_t ClockOffsetNs();

// A playback's screen in a window, in real time (Space pauses, Right plays 4x, Esc stops).
replay::Screen PlaybackScreen();
// Plays the recording VASKARO_REPLAY names in a window.
void StartPlaybackFromEnvironment();

// The window host as the programs load it (hosts/select.cpp): the module vaskaro-window.so
// beside them gives this table through its one C function, vaskaro_window_host().
struct WindowHost {
  void (*useCommandLine)(const CommandLineSettings& settings);  // before any of the others
  void (*start)();
  void (*startPlayback)();
  replay::Screen (*playbackScreen)();
  void (*printSettingsHelp)();
  bool (*printSetting)(const std::string& key);  // the setting's value, or false when there is none
};

}  // namespace hosts::sdl

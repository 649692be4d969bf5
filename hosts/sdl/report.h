// How a session in the window ends. When the player asked for the end, the window closes at
// once; when the program ended by itself for any other reason, its text screen stays in the
// window until a key, and its report goes to standard error and to a log file. Nothing here
// needs SDL.
#pragma once

#include <string>
#include <string_view>

#include "hosts/sdl/settings.h"
#include "machine/console.h"

namespace hosts::sdl::report {

// What the host knows of the end.
struct End {
  int status = 0;             // the exit status
  bool playerQuit = false;    // the player asked the program to end: the window closed, a signal
  bool graphicsShown = false;  // the program set mode 13h during the run
  bool wroteAfterKey = true;  // the program wrote on its text screen after the last key it took, or took none
};

// Whether the end is the player's: a quit they asked for, or an ordinary end with status 0
// that followed their last key (the menu's quit, after the graphics screen; a "/top10"
// answer, which writes nothing after it). A refused table, whose lines follow the loading
// line with no key read, is the program's own end even with status 0.
bool PlayersEnd(const End& end);

// The program's text screen down to the cursor as UTF-8 lines under one line naming the
// status, trailing empty lines left out; `prefix` starts every line.
std::string ReportText(const machine::TextScreen& screen, int status, std::string_view prefix);

// $XDG_STATE_HOME/vaskaro/vaskaro.log (or ~/.local/state/...); empty when no base is found.
std::string LogPath(const Environment& env);

inline constexpr std::size_t kLogLimit = 64 * 1024;  // a longer log becomes vaskaro.log.old

// Adds `text` to the log at `path` under a line with the local date and time `stamp`, making
// its folder when missing. The log is a regular file of the user's own, never a link; once
// it is over kLogLimit it is moved to PATH.old first. False, with `problem`, on failure.
bool AppendToLog(const std::string& path, std::string_view stamp, std::string_view text, std::string& problem);

}  // namespace hosts::sdl::report

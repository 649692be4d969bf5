// The window system's connection: its loss is noted instead of ending the program at once.
#pragma once

#include <csetjmp>
#include <string>

struct SDL_Window;

namespace hosts::sdl {

// Watches the connection that the window lives on (an X server; other window systems end
// their windows with an event).
void WatchDisplay(SDL_Window* window);
// True once the connection is lost; from then on nothing may be sent to the display.
bool DisplayLost();

// Where the host's work with the display goes on when the connection breaks inside it.
void SetDisplayLanding(sigjmp_buf* landing);
// Runs one piece of the host's work with the display (it must hold nothing that needs a
// destructor). When the connection breaks during it, Xlib would end the program at once; the
// work is left where it stands instead and DisplayLost() is true. Not nested.
template <typename Work>
void WithDisplay(Work&& work) {
  if (DisplayLost()) return;
  sigjmp_buf landing;
  if (sigsetjmp(landing, 0) == 0) {
    SetDisplayLanding(&landing);
    work();
  }
  SetDisplayLanding(nullptr);
}
// Why no window could be opened, naming the display that was asked for.
std::string NoDisplayReason();

}  // namespace hosts::sdl

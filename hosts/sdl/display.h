// The window system's connection: its loss is noted instead of ending the program at once.
#pragma once

#include <string>

struct SDL_Window;

namespace hosts::sdl {

// Watches the connection that the window lives on (an X server; other window systems end
// their windows with an event).
void WatchDisplay(SDL_Window* window);
// True once the connection is lost; from then on nothing may be sent to the display.
bool DisplayLost();
// Why no window could be opened, naming the display that was asked for.
std::string NoDisplayReason();

}  // namespace hosts::sdl

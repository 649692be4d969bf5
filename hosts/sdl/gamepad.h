// Gamepads as keys: SDL's game controllers, plugged in and out while the program runs.
#pragma once

#include <SDL.h>

#include <vector>

#include "hosts/keymap.h"

namespace hosts::sdl {

// The D-pad and the left stick give the arrow keys, A and Start Enter, B and Back Esc, X the
// game's pause key 'p'. Opens and closes controllers as they come and go. The keys an event
// gives (none for other events).
std::vector<KeyCode> GamepadKeys(const SDL_Event& event);

// Closes every open controller.
void CloseGamepads();

}  // namespace hosts::sdl

// The SDL2 host: machine time on the wall clock, the frame in a window while mode 13h is on,
// keys from the window, or from the terminal while there is no window.
#pragma once

namespace platform {

// Resets the machine and drives it with the SDL2 host (the program's default host).
void StartSdlHost();

}  // namespace platform

#include "hosts/sdl/display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>

namespace hosts::sdl {
namespace {

volatile std::sig_atomic_t lost = 0;  // the X server's connection broke

// Xlib would print its own report and end the program; the host ends it the safe way.
int QuietIoError(Display*) { return 0; }
void OnConnectionLost(Display*, void*) { lost = 1; }

}  // namespace

void WatchDisplay(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  XSetIOErrorHandler(QuietIoError);
  XSetIOErrorExitHandler(info.info.x11.display, OnConnectionLost, nullptr);
}

bool DisplayLost() { return lost != 0; }

std::string NoDisplayReason() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string named;
  if (x != nullptr && *x != '\0') named = "'" + std::string(x) + "' (DISPLAY)";
  if (wayland != nullptr && *wayland != '\0') {
    named += (named.empty() ? "'" : " or '") + std::string(wayland) + "' (WAYLAND_DISPLAY)";
  }
  if (named.empty()) return "no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set)";
  return "cannot open the display " + named;
}

}  // namespace hosts::sdl

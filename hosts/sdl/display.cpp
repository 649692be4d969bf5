#include "hosts/sdl/display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>

namespace hosts::sdl {
namespace {

volatile std::sig_atomic_t lost = 0;  // a connection to the X server broke
sigjmp_buf* landing = nullptr;          // where WithDisplay's work goes on, while it runs

// Xlib would print its own report and end the program; the host ends it the safe way. Any
// of the program's connections (SDL keeps more than one) may be the first to notice.
int OnIoError(Display*) {
  lost = 1;
  if (landing != nullptr) siglongjmp(*landing, 1);
  return 0;
}
void OnConnectionLost(Display*, void*) { lost = 1; }

}  // namespace

void WatchDisplay(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  XSetIOErrorHandler(OnIoError);
  XSetIOErrorExitHandler(info.info.x11.display, OnConnectionLost, nullptr);
}

bool DisplayLost() { return lost != 0; }

void SetDisplayLanding(sigjmp_buf* where) { landing = where; }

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

#include "hosts/sdl/display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace hosts::sdl {
namespace {

constexpr int kErrorsReported = 20;  // X errors reported one by one; the rest are only counted

volatile std::sig_atomic_t lost = 0;  // a connection to the X server broke
sigjmp_buf* landing = nullptr;        // where WithDisplay's work goes on, while it runs
Display* display = nullptr;           // the connection the window's events come on
unsigned long windowId = 0;           // the window, as the X server knows it
bool gone = false;                    // the server reported the window as gone
int errors = 0;                       // X errors so far

// Xlib would print its own report and end the program; the host ends it the safe way. Any
// of the program's connections (SDL keeps more than one) may be the first to notice.
int OnIoError(Display*) {
  lost = 1;
  if (landing != nullptr) siglongjmp(*landing, 1);
  return 0;
}
void OnConnectionLost(Display*, void*) { lost = 1; }

// Xlib's own handler would end the program at once, skipping the safe end, for an error that
// costs nothing more than the one request (a late request on a window another client has
// destroyed, say). Reported, and the program goes on.
int OnError(Display* d, XErrorEvent* e) {
  if (e->resourceid == windowId && windowId != 0 && (e->error_code == BadWindow || e->error_code == BadDrawable)) {
    gone = true;
  }
  if (++errors > kErrorsReported) {
    if (errors == kErrorsReported + 1) std::fprintf(stderr, "vaskaro: more X errors; not reported one by one\n");
    return 0;
  }
  char what[256] = "";
  XGetErrorText(d, e->error_code, what, sizeof what);
  const std::string major = std::to_string(e->request_code);
  char request[128] = "";
  XGetErrorDatabaseText(d, "XRequest", major.c_str(), major.c_str(), request, sizeof request);
  std::fprintf(stderr, "vaskaro: X error: %s in %s (minor %u) on 0x%lx; going on\n", what, request,
               static_cast<unsigned>(e->minor_code), e->resourceid);
  return 0;
}

}  // namespace

void WatchDisplay(SDL_Window* window) {
  display = nullptr;
  windowId = 0;
  gone = false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  display = info.info.x11.display;
  windowId = info.info.x11.window;
  XSetIOErrorHandler(OnIoError);
  XSetIOErrorExitHandler(display, OnConnectionLost, nullptr);
  XSetErrorHandler(OnError);  // for every connection: SDL's own hand back to it when done
}

bool DisplayLost() { return lost != 0; }
bool WindowGone() { return gone; }

void SetDisplayLanding(sigjmp_buf* where) { landing = where; }

int DisplayFd() { return display != nullptr && !DisplayLost() ? ConnectionNumber(display) : -1; }

bool DisplayHasQueuedEvents() { return display != nullptr && !DisplayLost() && XPending(display) > 0; }

bool XServerHasGpu() {
  Display* probe = XOpenDisplay(nullptr);
  if (probe == nullptr) return false;
  int opcode = 0, event = 0, error = 0;
  const bool direct = XQueryExtension(probe, "DRI3", &opcode, &event, &error) == True ||
                      XQueryExtension(probe, "DRI2", &opcode, &event, &error) == True;
  XCloseDisplay(probe);
  return direct;
}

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

#include "hosts/sdl/display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
GC sendGc = nullptr;                  // for the window's pixels sent by the host
XImage* sendImage = nullptr;          // the window's pixels as Xlib sees them (not owned)
Visual* windowVisual = nullptr;       // the window's visual and depth
int windowDepth = 0;

void ForgetSending() {
  if (sendImage != nullptr) {
    sendImage->data = nullptr;  // the pixels are SDL's
    XDestroyImage(sendImage);
  }
  sendImage = nullptr;
  if (sendGc != nullptr && display != nullptr && !lost) XFreeGC(display, sendGc);
  sendGc = nullptr;
}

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
  ForgetSending();
  display = nullptr;
  windowId = 0;
  gone = false;
  if (window == nullptr) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  display = info.info.x11.display;
  windowId = info.info.x11.window;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, windowId, &attributes) != 0) {
    windowVisual = attributes.visual;
    windowDepth = attributes.depth;
  }
  XSetIOErrorHandler(OnIoError);
  XSetIOErrorExitHandler(display, OnConnectionLost, nullptr);
  XSetErrorHandler(OnError);  // for every connection: SDL's own hand back to it when done
}

bool DisplayLost() { return lost != 0; }
bool WindowGone() { return gone; }

void SetDisplayLanding(sigjmp_buf* where) { landing = where; }

int DisplayFd() { return display != nullptr && !DisplayLost() ? ConnectionNumber(display) : -1; }

bool DisplayHasQueuedEvents() { return display != nullptr && !DisplayLost() && XPending(display) > 0; }

bool SendWindowPixels(void* pixels, int w, int h, int pitch, const SDL_Rect* rects, int count) {
  if (display == nullptr || DisplayLost() || windowVisual == nullptr) return false;
  if (sendImage == nullptr || sendImage->data != pixels || sendImage->width != w || sendImage->height != h ||
      sendImage->bytes_per_line != pitch) {
    if (sendImage != nullptr) {
      sendImage->data = nullptr;
      XDestroyImage(sendImage);
    }
    sendImage = XCreateImage(display, windowVisual, static_cast<unsigned>(windowDepth), ZPixmap, 0,
                             static_cast<char*>(pixels), static_cast<unsigned>(w), static_cast<unsigned>(h), 32, pitch);
    if (sendImage == nullptr) return false;
    if (sendImage->bits_per_pixel != 32) {
      sendImage->data = nullptr;
      XDestroyImage(sendImage);
      sendImage = nullptr;
      return false;
    }
  }
  if (sendGc == nullptr) sendGc = XCreateGC(display, windowId, 0, nullptr);
  for (int i = 0; i < count; ++i) {
    const SDL_Rect& r = rects[i];
    XPutImage(display, windowId, sendGc, sendImage, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  }
  XFlush(display);  // the picture goes now; no answer is waited for
  return true;
}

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

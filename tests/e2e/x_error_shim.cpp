// A test helper preloaded into the program under Xvfb: once the file that
// VASKARO_TEST_X_ERROR names exists, the next look of the program at its X connection first
// makes one request on a window that is gone (an event sent to a window just destroyed), on
// that same connection. The X server answers with a BadWindow error for X_SendEvent. When the
// file holds a window's id, that window is destroyed instead, as another client could.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

extern "C" int XPending(Display* display) {
  using Pending = int (*)(Display*);
  static const auto real = reinterpret_cast<Pending>(dlsym(RTLD_NEXT, "XPending"));
  static bool done = false;
  const char* trigger = std::getenv("VASKARO_TEST_X_ERROR");
  if (!done && trigger != nullptr && ::access(trigger, F_OK) == 0) {
    done = true;
    unsigned long victim = 0;
    std::ifstream(trigger) >> victim;
    if (victim != 0) {
      XDestroyWindow(display, victim);
      XFlush(display);
      return real(display);
    }
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gone;
    event.xclient.format = 32;
    XSendEvent(display, gone, False, NoEventMask, &event);
    XFlush(display);
  }
  return real(display);
}

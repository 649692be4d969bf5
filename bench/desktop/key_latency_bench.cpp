// Key-to-screen latency of the real program in an X window: presses Down in the title menu
// through the XTest extension and times until the highlight bar shows on the next item in the
// window. Then starts a game and watches the worm's head run along its row: how often the
// window shows it moving, and how fast it goes.
// Usage: key_latency_bench GAME_DIR [PRESSES] (needs DISPLAY; a window manager is optional).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

Window FindWindow(Display* display, Window root, const char* name) {
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* title = nullptr;
    if (XFetchName(display, children[i], &title) != 0 && title != nullptr) {
      if (std::string(title) == name) found = children[i];
      XFree(title);
    }
    if (found == 0) found = FindWindow(display, children[i], name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Whether the window shows the highlight bar at game pixel (150, y): bar colour is blue.
bool BarAt(Display* display, Window window, int width, int height, int gameY) {
  const int x = 150 * width / 320;
  const int y = (2 * gameY + 1) * height / 400;  // the middle of the game's pixel row
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  const unsigned long r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return b > r + 40 && b > g + 20;  // the bar is blue
}

// The worm's head on game row y: from the cell `from`, which the worm already covers, the
// last lit pixel of the unbroken run to its right (a picture further on does not count).
int HeadX(Display* display, Window window, int width, int height, int gameY, int from) {
  const int y = (2 * gameY + 1) * height / 400;
  XImage* image = XGetImage(display, window, 0, y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  const auto lit = [&](int x) { return (XGetPixel(image, (2 * x + 1) * width / 640, 0) & 0xFFFFFF) != 0; };
  int head = lit(from) ? from : -1;
  while (head >= 0 && head < 290 && lit(head + 1)) ++head;
  XDestroyImage(image);
  return head;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Starts a game from the menu (the highlight on item 1) and reports the head's steps as the
// window shows them, until it nears the right wall.
void WatchRun(Display* display, Window window, int width, int height) {
  const KeyCode enter = XKeysymToKeycode(display, XK_Return);
  XTestFakeKeyEvent(display, enter, True, CurrentTime);
  XTestFakeKeyEvent(display, enter, False, CurrentTime);
  XFlush(display);
  std::vector<double> changes;  // ms between updates of the head's place
  int first = -1, last = -1;
  auto lastChange = Clock::now();
  auto firstTime = lastChange;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(4)) {
    const int x = HeadX(display, window, width, height, 100, last < 0 ? 100 : last);
    const auto now = Clock::now();
    if (x > 100 && x != last) {
      if (first < 0) {
        first = x;
        firstTime = now;
      } else {
        changes.push_back(std::chrono::duration<double, std::milli>(now - lastChange).count());
      }
      last = x;
      lastChange = now;
      if (x >= 280) break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (changes.size() < 10) {
    std::printf("the head's run could not be followed\n");
    return;
  }
  const double seconds = std::chrono::duration<double>(lastChange - firstTime).count();
  std::printf("head run: %d px in %.3f s = %.1f px (frames) per second; window updates every "
              "%.1f ms median, %.1f ms p95, %.1f ms worst\n",
              last - first, seconds, (last - first) / seconds, Percentile(changes, 0.5), Percentile(changes, 0.95),
              Percentile(changes, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: key_latency_bench GAME_DIR [PRESSES]\n");
    return 2;
  }
  const int presses = argc > 2 ? std::atoi(argv[2]) : 50;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("vaskaro-latency-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* f : {"vaskaro", "VASKARO.PAL", "tolpi1.PCX", "tolpi2.pcx", "tolpi3.pcx", "vaskaro.dat"}) {
    fs::copy_file(fs::path(argv[1]) / f, dir / f, fs::copy_options::overwrite_existing);
  }
  const pid_t child = fork();
  if (child == 0) {
    fs::current_path(dir);
    execl("./vaskaro", "vaskaro", static_cast<char*>(nullptr));
    _exit(127);
  }
  Window window = 0;
  for (int i = 0; i < 100 && window == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    window = FindWindow(display, DefaultRootWindow(display), "Vaskaro");
  }
  int status = 1;
  if (window != 0) {
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the fade-in
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    const KeyCode down = XKeysymToKeycode(display, XK_Down);
    std::vector<double> ms;
    int item = 1;
    for (int i = 0; i < presses; ++i) {
      const int next = item % 3 + 1;
      const auto start = Clock::now();
      XTestFakeKeyEvent(display, down, True, CurrentTime);
      XTestFakeKeyEvent(display, down, False, CurrentTime);
      XFlush(display);
      bool seen = false;
      while (!seen && Clock::now() - start < std::chrono::seconds(1)) {
        // The bar's top row, above the item's text.
        seen = BarAt(display, window, attributes.width, attributes.height, 69 + 10 * (next - 1));
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!seen) {
        std::fprintf(stderr, "press %d: the bar did not reach item %d\n", i + 1, next);
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      item = next;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ms.empty()) {
      std::sort(ms.begin(), ms.end());
      std::printf("key to screen over %zu presses (window %dx%d): median %.1f ms, worst %.1f ms, best %.1f ms\n",
                  ms.size(), attributes.width, attributes.height, ms[ms.size() / 2], ms.back(), ms.front());
      status = ms.size() == static_cast<std::size_t>(presses) ? 0 : 1;
    }
    // Back to item 1, then a game.
    while (item != 1) {
      XTestFakeKeyEvent(display, down, True, CurrentTime);
      XTestFakeKeyEvent(display, down, False, CurrentTime);
      XFlush(display);
      item = item % 3 + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    WatchRun(display, window, attributes.width, attributes.height);
  } else {
    std::fprintf(stderr, "no window appeared\n");
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  fs::remove_all(dir);
  return status;
}

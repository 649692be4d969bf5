// Key-to-screen timing of the real program in an X window, through the XTest extension:
// - how many top-level windows it makes while it starts, and its peak memory at the end;
// - the CPU the program uses while it waits in the title menu;
// - Down in the menu, timed until the highlight bar shows on the next item;
// - a game, the worm steered back and forth down the field: each turn timed from the key
//   press to the turn's first cell in the window, how often the window shows the head move,
//   the frame rate that follows, and the CPU the program uses meanwhile, beside a bare loop
//   that sleeps at the refresh rate (the floor of a host that wakes for each present).
// Every key goes down at a random moment in a refresh period after the one before was seen,
// so the times cover every phase of the game's frames and the window's presents. CPU is given
// as the user and system time accounted (rusage) and as perf's task-clock (when perf is
// installed).
// Usage: key_latency_bench GAME_DIR [PRESSES [TURNS]] (needs DISPLAY; no window manager, so
// that the windows counted are the program's; the window's size must be a multiple of
// 320 x 240).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "cpu_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr long kRefreshPeriodNs = 14'268'184;  // the VGA's 70.086 Hz

// A random moment in a refresh period, for the next key to go down at.
std::mt19937 phases(20261224);
std::chrono::nanoseconds RandomPhase() {
  return std::chrono::nanoseconds(std::uniform_int_distribution<long>(0, kRefreshPeriodNs - 1)(phases));
}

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

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The window's picture of the game screen, one game pixel at a time (the picture fills the
// window: its size is a multiple of 320 x 240).
class View {
 public:
  View(Display* display, Window window, int width, int height)
      : display_(display), window_(window), width_(width), height_(height) {}
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() {
    if (image_ != nullptr) XDestroyImage(image_);
  }

  // Takes the window's picture of game rows y - 1 .. y + 1 (a horizontal line) or of game
  // columns x - 1 .. x + 1 (a vertical one).
  void GrabAround(int x, int y, bool horizontal) {
    if (horizontal) {
      Grab(0, WinY(std::max(y - 1, 0)), width_ - 1, WinY(std::min(y + 1, 199)));
    } else {
      Grab(WinX(std::max(x - 1, 0)), 0, WinX(std::min(x + 1, 319)), height_ - 1);
    }
  }

  // Whether game cell (x, y) of the last grab shows the worm on a line along `dx`, `dy`: a
  // green of the body's pulse, at least as bright as the cells beside it, and not inside a
  // green area (a leaf of a picture) with one of them less than half as bright. A window
  // scaled smoothly shows some of a line in the rows beside it.
  bool WormLine(int x, int y, int dx, int dy) const {
    const unsigned long g = Green(x, y);
    const unsigned long a = Green(x + dy, y + dx), b = Green(x - dy, y - dx);
    return g != 0 && a <= g && b <= g && (2 * a <= g || 2 * b <= g);
  }

 private:
  int WinX(int x) const { return (2 * x + 1) * width_ / 640; }
  int WinY(int y) const { return (2 * y + 1) * height_ / 400; }

  // The green level of game cell (x, y) in the last grab if it has the hue of the worm, else 0.
  unsigned long Green(int x, int y) const {
    if (image_ == nullptr || x < 0 || x >= 320 || y < 0 || y >= 200) return 0;
    const int ix = WinX(x) - left_, iy = WinY(y) - top_;
    if (ix < 0 || ix >= image_->width || iy < 0 || iy >= image_->height) return 0;
    const unsigned long pixel = XGetPixel(image_, ix, iy);
    const unsigned long r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    return g >= 0x30 && 10 * g > 11 * r && 2 * g > 3 * b ? g : 0;
  }

  void Grab(int x0, int y0, int x1, int y1) {
    if (image_ != nullptr) XDestroyImage(image_);
    left_ = x0;
    top_ = y0;
    image_ = XGetImage(display_, window_, x0, y0, static_cast<unsigned>(x1 - x0 + 1), static_cast<unsigned>(y1 - y0 + 1),
                       AllPlanes, ZPixmap);
  }

  Display* display_;
  Window window_;
  int width_, height_;
  int left_ = 0, top_ = 0;  // the grab's place in the window
  XImage* image_ = nullptr;
};

struct Heading {
  int dx, dy;
  KeySym key;
};
constexpr Heading kRight{1, 0, XK_Right}, kLeft{-1, 0, XK_Left}, kUp{0, -1, XK_Up}, kDown{0, 1, XK_Down};

void Press(Display* display, KeySym key) {
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

// Follows the head from (x, y) along its heading as far as the window shows the worm.
// Returns whether it moved.
bool Follow(View& view, int& x, int& y, const Heading& h) {
  view.GrabAround(x, y, h.dy == 0);
  bool moved = false;
  while (view.WormLine(x + h.dx, y + h.dy, h.dx, h.dy)) {
    x += h.dx;
    y += h.dy;
    moved = true;
  }
  return moved;
}

// Looks for the first cell of the new heading beside the cells of the old one from (x, y)
// up to `reach` cells on, where the head can have turned since the key went down. (The
// corner itself, one further, may not have been followed yet.)
bool FindTurn(View& view, int& x, int& y, int reach, const Heading& was, const Heading& now) {
  view.GrabAround(x + now.dx, y + now.dy, now.dy != 0);
  for (int k = 0; k <= reach + 1; ++k) {
    const int cx = x + k * was.dx + now.dx, cy = y + k * was.dy + now.dy;
    if (view.WormLine(cx, cy, now.dx, now.dy)) {
      x = cx;
      y = cy;
      return true;
    }
  }
  return false;
}

// A time series as its median, 90th percentile, worst and best.
std::string Spread(const std::vector<double>& ms) {
  char text[160];
  std::snprintf(text, sizeof text, "median %.1f ms, p90 %.1f ms, worst %.1f ms, best %.1f ms", Percentile(ms, 0.5),
                Percentile(ms, 0.9), Percentile(ms, 1.0), Percentile(ms, 0.0));
  return text;
}

// Starts a game from the menu (the highlight on item 1) and steers the worm back and forth
// down the field, one turn after another: times each turn from the key press to its first
// cell in the window, and how often the window shows the head moving; measures the CPU the
// program and a bare loop beside it use meanwhile.
int WatchGame(Display* display, Window window, int width, int height, pid_t child, int turns) {
  View view(display, window, width, height);
  Press(display, XK_Return);
  // The worm starts at (100, 100) heading right; wait for it to leave the start cell.
  int x = 100, y = 100;
  Heading heading = kRight;
  const auto begin = Clock::now();
  while (!Follow(view, x, y, heading)) {
    if (Clock::now() - begin > std::chrono::seconds(3)) {
      std::printf("the worm did not show up\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  bench_support::BareLoop bare(kRefreshPeriodNs);
  bench_support::CpuProbe program(child), floor(bare.Pid());
  program.Start();
  floor.Start();
  const auto playStart = Clock::now();
  auto lastMove = playStart;
  int travelled = 0;
  std::vector<double> updates, latencies;
  // First up to row 36, then right and left between columns 80 and 240, four or five rows
  // lower each time.
  Heading along = kRight;  // the heading of the last horizontal leg
  int legStart = y;        // where the current vertical leg began
  const auto next = [&]() -> std::pair<bool, Heading> {
    if (latencies.empty()) return {x >= 120, kUp};
    if (heading.dy < 0) return {y <= 36, kRight};
    if (heading.dy > 0) return {y >= legStart + 3, along.dx > 0 ? kLeft : kRight};
    return {heading.dx > 0 ? x >= 240 : x <= 80, kDown};
  };
  int status = 0;
  while (static_cast<int>(latencies.size()) < turns) {
    int fx = x, fy = y;
    if (Follow(view, fx, fy, heading)) {
      const auto now = Clock::now();
      updates.push_back(Ms(now - lastMove));
      travelled += std::abs(fx - x) + std::abs(fy - y);
      lastMove = now;
      x = fx;
      y = fy;
    }
    if (Clock::now() - lastMove > std::chrono::seconds(1)) {
      std::printf("the worm stopped at %d,%d after %zu turns\n", x, y, latencies.size());
      status = 1;
      break;
    }
    const auto [due, turn] = next();
    if (!due) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    std::this_thread::sleep_for(RandomPhase());
    const auto pressed = Clock::now();
    Press(display, turn.key);
    // The head may still go on a few cells before the turn shows.
    int hx = x, hy = y, tx = x, ty = y;
    bool turned = false;
    while (!turned && Clock::now() - pressed < std::chrono::milliseconds(500)) {
      Follow(view, hx, hy, heading);
      turned = FindTurn(view, tx, ty, std::abs(hx - x) + std::abs(hy - y), heading, turn);
      if (!turned) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!turned) {
      std::printf("turn %zu was not seen (head at %d,%d)\n", latencies.size() + 1, hx, hy);
      status = 1;
      break;
    }
    const auto seen = Clock::now();
    latencies.push_back(Ms(seen - pressed));
    travelled += std::abs(tx - x) + std::abs(ty - y);
    lastMove = seen;  // the interval over the wait before the press is no update interval
    x = tx;
    y = ty;
    if (heading.dy == 0) along = heading;
    if (turn.dy != 0) legStart = y;
    heading = turn;
  }
  const double seconds = std::chrono::duration<double>(lastMove - playStart).count();
  const bench_support::CpuShare cpu = program.Stop(), base = floor.Stop();
  if (latencies.empty() || updates.size() < 10) return 1;
  std::printf("turn, key to screen over %zu turns: %s\n", latencies.size(), Spread(latencies).c_str());
  std::printf("game of %.1f s: %d px = %.1f frames per second; window updates every %.1f ms median, "
              "%.1f ms p95, %.1f ms p99, %.1f ms worst\n",
              seconds, travelled, travelled / seconds, Percentile(updates, 0.5), Percentile(updates, 0.95),
              Percentile(updates, 0.99), Percentile(updates, 1.0));
  std::printf("CPU while playing: %s of one core (rusage), %s (task-clock)\n",
              bench_support::PercentText(cpu.accountedPercent).c_str(), bench_support::PercentText(cpu.taskClockPercent).c_str());
  std::printf("a bare loop waking at the refresh rate beside it: %s (rusage), %s (task-clock)",
              bench_support::PercentText(base.accountedPercent).c_str(), bench_support::PercentText(base.taskClockPercent).c_str());
  if (base.taskClockPercent > 0 && cpu.taskClockPercent >= 0) {
    std::printf("; the program %.2fx that (task-clock)", cpu.taskClockPercent / base.taskClockPercent);
  }
  std::printf("\n");
  return status;
}

// Counts the top-level windows made on `root` from the events selected there.
int CountCreatedWindows(Display* display, Window root) {
  int made = 0;
  while (XPending(display) > 0) {
    XEvent e;
    XNextEvent(display, &e);
    if (e.type == CreateNotify && e.xcreatewindow.parent == root && !e.xcreatewindow.override_redirect) ++made;
  }
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: key_latency_bench GAME_DIR [PRESSES [TURNS]]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int presses = argc > 2 ? std::atoi(argv[2]) : 50;
  const int turns = argc > 3 ? std::atoi(argv[3]) : 50;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  const fs::path dir = fs::temp_directory_path() / ("vaskaro-latency-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* f : {"vaskaro", "vaskaro-window.so", "VASKARO.PAL", "tolpi1.PCX", "tolpi2.pcx", "tolpi3.pcx", "vaskaro.dat"}) {
    std::error_code missing;  // a program that carries its window host itself has no module
    fs::copy_file(fs::path(argv[1]) / f, dir / f, fs::copy_options::overwrite_existing, missing);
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
    window = FindWindow(display, root, "Vaskaro");
  }
  int status = 1;
  if (window != 0) {
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the fade-in
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    std::printf("program %d: window %dx%d; top-level windows made: %d\n", static_cast<int>(child), attributes.width,
                attributes.height, CountCreatedWindows(display, root));
    XSelectInput(display, root, NoEventMask);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    {
      bench_support::CpuProbe idle(child);
      idle.Start();
      std::this_thread::sleep_for(std::chrono::seconds(5));
      const bench_support::CpuShare cpu = idle.Stop();
      std::printf("CPU in the menu: %s of one core (rusage), %s (task-clock)\n",
                  bench_support::PercentText(cpu.accountedPercent).c_str(), bench_support::PercentText(cpu.taskClockPercent).c_str());
    }
    std::vector<double> ms;
    int item = 1;
    for (int i = 0; i < presses; ++i) {
      const int next = item % 3 + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100) + RandomPhase());
      const auto start = Clock::now();
      Press(display, XK_Down);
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
      ms.push_back(Ms(Clock::now() - start));
      item = next;
    }
    if (!ms.empty()) {
      std::printf("menu, key to screen over %zu presses: %s\n", ms.size(), Spread(ms).c_str());
      status = ms.size() == static_cast<std::size_t>(presses) ? 0 : 1;
    }
    // Back to item 1, then a game.
    for (; item != 1; item = item % 3 + 1) {
      Press(display, XK_Down);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (turns > 0 && WatchGame(display, window, attributes.width, attributes.height, child, turns) != 0) status = 1;
    std::printf("peak memory of the program: %.1f MiB\n", bench_support::PeakRssMiB(child));
  } else {
    std::fprintf(stderr, "no window appeared\n");
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  fs::remove_all(dir);
  return status;
}

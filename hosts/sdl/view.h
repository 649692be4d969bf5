// How the SDL2 host shows the 320 x 200 frame: its settings and the scaling arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/clock.h"
#include "machine/vga.h"

namespace hosts::sdl {

// Who scales the picture to the window: the graphics processor through the renderer, or the
// CPU straight into the window's pixels. `kAuto` takes the CPU when the renderer's OpenGL
// is itself a software rasteriser, which is slower at it.
enum class Drawing { kAuto, kGpu, kCpu };

// Host settings, from the host's switches on the command line, the environment and the
// settings file; hosts/sdl/settings.h reads them.
struct ViewSettings {
  int windowScale = 0;        // VASKARO_SCALE: window size in units of 320 x 240; 0 picks the largest that fits
  bool fullscreen = false;    // VASKARO_FULLSCREEN=1: start in desktop fullscreen
  bool aspect = true;         // VASKARO_ASPECT=0: square pixels (16:10) instead of a 4:3 picture
  bool vsync = true;          // VASKARO_VSYNC=0: present without waiting for the display
  bool pixelPerfect = false;  // VASKARO_PIXEL_PERFECT=1: whole-number scales only
  Drawing drawing = Drawing::kAuto;  // VASKARO_DRAW=gpu or cpu
  bool focusPause = true;     // VASKARO_FOCUS_PAUSE=0: keep running without the focus
  bool screenshotAsShown = false;  // VASKARO_SCREENSHOT_AS_SHOWN=1: F12 also saves the 4:3 picture
  bool debug = false;         // VASKARO_DEBUG=1: SDL's own messages on the terminal
  machine::Pc pc = machine::kDefaultPc;  // VASKARO_PC: what the program's work costs
  bool frameTime = false;     // VASKARO_FPS=1: frames a second and the last frame's time in the title
  bool textInWindow = false;  // VASKARO_TEXT_SCREEN=window: the text screen in the window, terminal or not
  std::string board;          // VASKARO_BOARD: the world TOP 100's address; empty: none
};

// Reads the settings from the environment only; a value it cannot use is reported in
// `warnings` (one line each) and the default is kept.
ViewSettings ReadViewSettings(std::string& warnings);

// The shortest present that is taken for the display's limit rather than a vsync wait: a
// quarter longer than one refresh of `refreshHz` (0 when unknown), and at least 20 ms.
std::uint64_t SlowPresentNs(int refreshHz);

// Whether an OpenGL renderer string names a rasteriser that runs on the CPU.
bool IsSoftwareGlRenderer(std::string_view renderer);

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const Rect&) const = default;
};

// Where the picture goes in an output of outW x outH pixels: the picture (width x height) is
// first scaled by whole numbers (scaleX, scaleY) with nearest-neighbour, then smoothly to
// `dest`. Everything outside `dest` is the letterbox.
struct Layout {
  int scaleX = 1;
  int scaleY = 1;
  Rect dest;
  int width = machine::kScreenWidth;
  int height = machine::kScreenHeight;
  bool operator==(const Layout&) const = default;
};

// The layout of the 320 x 200 frame.
Layout ComputeLayout(int outW, int outH, bool aspect, bool pixelPerfect);
// A picture of width x height (the 640 x 400 text screen) in the frame's place: the same
// destination, so nothing moves when the mode changes, and the largest whole-number scales
// that fit it.
Layout PictureLayout(const Layout& frame, int width, int height);

// The largest whole multiple of the window unit (320 x 240 for a 4:3 picture, 320 x 200
// with square pixels) that fits an area of usableW x usableH; at least 1.
int FittingWindowScale(int usableW, int usableH, bool aspect);
// The window's base size for one unit.
inline constexpr int kWindowUnitW = 320;
int WindowUnitH(bool aspect);

}  // namespace hosts::sdl

// The SDL2 host. Machine time follows the wall clock in bursts up to each refresh moment
// (hosts/sdl/sync.h), and the host sleeps on the window's connection in between, so that only
// input wakes it early. Keys come from the window while mode 13h is on and from the terminal
// before and after.
#include <SDL.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/png.h"
#include "hosts/replay.h"
#include "hosts/sdl/desktop.h"
#include "hosts/sdl/display.h"
#include "hosts/sdl/frametime.h"
#include "hosts/sdl/gamepad.h"
#include "hosts/sdl/host.h"
#include "hosts/sdl/keys.h"
#include "hosts/sdl/report.h"
#include "hosts/sdl/scaler.h"
#include "hosts/sdl/shot.h"
#include "hosts/sdl/sync.h"
#include "hosts/sdl/view.h"
#include "hosts/sdl/wakeup.h"
#include "hosts/terminal.h"
#include "hosts/textscreen.h"
#include "machine/clock.h"
#include "machine/console.h"
#include "machine/host.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/runtime.h"
#include "machine/vga.h"

namespace hosts::sdl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kGamepadPollNs = machine::kRefreshPeriodNs;  // SDL reads gamepads only when asked
constexpr std::uint64_t kHotplugPollNs = 1'000'000'000;  // and hears of new ones only then
constexpr int kTerminalEscapeMs = 30;                    // time for the rest of an escape sequence
constexpr int kEndScreenSliceMs = 50;                    // event wait of the end screen
constexpr int kNoWindowStatus = 1;                       // exit status when no window can be opened
constexpr int kDisplayLostStatus = 1;                    // exit status when the display went away

std::uint64_t slowPresentNs = SlowPresentNs(0);  // a present this long is the display's limit
std::uint64_t presentCostNs = 0;   // wall time the last present took
std::uint64_t lastPresentNs = 0;   // wall time of the last present
ViewSettings settings;             // host settings: file, environment, command line

SDL_Window* window = nullptr;          // open while mode 13h is on
SDL_Renderer* renderer = nullptr;      // the window's renderer, on the GPU path
SDL_Texture* scaledTexture = nullptr;  // the frame through the DAC, scaled up by whole numbers
int scaledW = 0, scaledH = 0;          // size of scaledTexture
bool cpuDrawing = false;               // the CPU draws into the window's pixels, without renderer
FrameScaler cpuScaler;                 // the CPU's scaling to the window
std::array<std::uint32_t, 256> cpuColours{};  // the DAC as the window's pixels, at the last full draw
constexpr std::size_t kMaxChangedBands = 32;  // more changed bands than this redraw everything
std::vector<SDL_Rect> changedRects;    // the window's parts redrawn by the last CPU draw
bool windowFullscreen = false;         // desktop fullscreen is on
SDL_Rect windowedPlace{};              // the window's place and size before fullscreen
bool focusLost = false;                // the window does not have the focus
std::uint64_t noteEndNs = sync::kForever;  // when the title's note goes (wall time)
FrameRate frameRate;                   // the game's frames counted for the frame-time overlay

std::vector<std::uint8_t> shownPicture;             // the picture as last presented (frame or text)
int shownWidth = 0, shownHeight = 0;                // its size
std::array<std::uint8_t, 768> shownDac{};           // the DAC as last presented
bool redraw = true;                                 // present even if picture and DAC are unchanged

// The text screen: in the window when there is no terminal or the settings ask for it, else
// on the terminal, the window then opening for mode 13h only.
bool textInWindow = false;
bool graphicsShown = false;        // the program set mode 13h during the run
bool keyTaken = false;             // the program took a key from the buffer
std::uint32_t changesAtKey = 0;    // the text screen's changes when it last took one
bool endScreen = false;            // the program has ended; its text screen waits for a key

std::string terminalPending;  // terminal bytes of an unfinished escape sequence

std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

void ForgetWindow() {
  window = nullptr;
  renderer = nullptr;
  scaledTexture = nullptr;
  cpuDrawing = false;
}

void CheckSignal() {
  if (EndSignalled()) replay::RequestQuit(0);
  if (DisplayLost() && window != nullptr) {
    // Nothing more goes to the display: the window is forgotten, not closed.
    std::fprintf(stderr, "vaskaro: the display went away; saving the table and ending\n");
    ForgetWindow();
    replay::RequestQuit(kDisplayLostStatus);
  }
  if (WindowGone() && window != nullptr) {
    // SDL would wait for ever for the window to close: it is forgotten too, not closed.
    std::fprintf(stderr, "vaskaro: the window was destroyed; saving the table and ending\n");
    ForgetWindow();
    replay::RequestQuit(0);
  }
}

// ---- Sleeping until something comes -------------------------------------------------------

// Sleeps until wall time `untilNs` (sync::kForever: no limit), or until `fd` (if not -1) has
// something to read or a safe-end signal arrives. True when `fd` is readable. A signal that
// comes just before the sleep ends a sleep without limit too: the signals are held back from
// the last look at them into the sleep (a sleep with a limit, a refresh period or so, just
// runs out; holding them back would cost two more calls into the kernel at every refresh).
bool SleepUntil(std::uint64_t untilNs, int fd) {
  timespec timeout{};
  timespec* limit = nullptr;
  if (untilNs != sync::kForever) {
    const std::uint64_t now = NowNs();
    const std::uint64_t left = untilNs > now ? untilNs - now : 0;
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
    limit = &timeout;
  }
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  if (limit != nullptr) {
    ready = ::ppoll(&p, fd >= 0 ? 1 : 0, limit, nullptr);
  } else {
    sigset_t ends, before;
    sigemptyset(&ends);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, sig);
    sigprocmask(SIG_BLOCK, &ends, &before);
    if (!EndSignalled()) ready = ::ppoll(&p, fd >= 0 ? 1 : 0, nullptr, &before);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  return ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// ---- The window ---------------------------------------------------------------------------

void DestroyScaledTexture() {
  if (scaledTexture != nullptr) SDL_DestroyTexture(scaledTexture);
  scaledTexture = nullptr;
  scaledW = scaledH = 0;
}

// The picture through the DAC, each pixel repeated scaleX times across and scaleY times down
// (nearest-neighbour by whole numbers), into a locked texture.
void ScalePicture(const Picture& picture, const std::uint8_t* dac, int scaleX, int scaleY, std::uint8_t* pixels,
                  int pitch) {
  std::array<std::uint32_t, 256> rgb{};
  for (int i = 0; i < 256; ++i) {
    rgb[i] = 0xFF000000u | (std::uint32_t{Dac6To8(dac[i * 3])} << 16) |
             (std::uint32_t{Dac6To8(dac[i * 3 + 1])} << 8) | Dac6To8(dac[i * 3 + 2]);
  }
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width * scaleX) * 4;
  for (int y = 0; y < picture.height; ++y) {
    std::uint8_t* first = pixels + static_cast<std::ptrdiff_t>(y * scaleY) * pitch;
    auto* out = reinterpret_cast<std::uint32_t*>(first);
    const std::uint8_t* src = picture.pixels + y * picture.width;
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t c = rgb[src[x]];
      for (int k = 0; k < scaleX; ++k) *out++ = c;
    }
    for (int k = 1; k < scaleY; ++k) std::memcpy(first + static_cast<std::ptrdiff_t>(k) * pitch, first, rowBytes);
  }
}

// The picture's place in an output of outW x outH pixels.
Layout LayoutOf(const Picture& picture, int outW, int outH) {
  return PictureLayout(ComputeLayout(outW, outH, settings.aspect, settings.pixelPerfect), picture.width,
                       picture.height);
}

// The picture through the DAC on the renderer: scaled up by whole numbers with
// nearest-neighbour into a texture, which the renderer scales smoothly to the picture's place
// in the window.
void DrawOnGpu(const Picture& picture, const std::uint8_t* dac) {
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer, &outW, &outH);
  const Layout layout = LayoutOf(picture, outW, outH);
  const int wantW = picture.width * layout.scaleX;
  const int wantH = picture.height * layout.scaleY;
  if (scaledTexture == nullptr || scaledW != wantW || scaledH != wantH) {
    DestroyScaledTexture();
    scaledTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, wantW, wantH);
    if (scaledTexture == nullptr) return;
    SDL_SetTextureScaleMode(scaledTexture, SDL_ScaleModeLinear);
    scaledW = wantW;
    scaledH = wantH;
  }
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(scaledTexture, nullptr, &pixels, &pitch) == 0) {
    ScalePicture(picture, dac, layout.scaleX, layout.scaleY, static_cast<std::uint8_t*>(pixels), pitch);
    SDL_UnlockTexture(scaledTexture);
  }
  // The letterbox shows colour 0, as the border of the screen would.
  SDL_SetRenderDrawColor(renderer, Dac6To8(dac[0]), Dac6To8(dac[1]), Dac6To8(dac[2]), 255);
  SDL_RenderClear(renderer);
  const SDL_Rect dest{layout.dest.x, layout.dest.y, layout.dest.w, layout.dest.h};
  SDL_RenderCopy(renderer, scaledTexture, nullptr, &dest);
  SDL_RenderPresent(renderer);
}

// The picture through the DAC on the CPU, straight into the window's pixels: all of it when
// `full`, else only the bands of `changed`. False when the window has no pixels to draw on.
bool DrawOnCpu(const Picture& picture, const std::uint8_t* dac, bool full, const std::vector<Rect>& changed) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr || surface->format->BytesPerPixel != 4) return false;
  const Layout layout = LayoutOf(picture, surface->w, surface->h);
  if (full || !cpuScaler.SameLayout(layout, surface->w, surface->h)) {
    cpuScaler.SetLayout(layout, surface->w, surface->h);
    full = true;
  }
  // The DAC as the window's pixels; a changed DAC or window always draws in full.
  if (full) {
    for (int i = 0; i < 256; ++i) {
      cpuColours[i] = SDL_MapRGB(surface->format, Dac6To8(dac[i * 3]), Dac6To8(dac[i * 3 + 1]), Dac6To8(dac[i * 3 + 2]));
    }
  }
  std::vector<SDL_Rect>& rects = changedRects;
  rects.clear();
  if (full) {
    SDL_FillRect(surface, nullptr, cpuColours[0]);  // the letterbox
  }
  if (SDL_LockSurface(surface) != 0) return false;
  auto* pixels = static_cast<std::uint32_t*>(surface->pixels);
  const int pitch = surface->pitch / 4;
  if (full) {
    cpuScaler.Draw(picture.pixels, cpuColours, layout.dest, pixels, pitch);
  } else {
    for (const Rect& band : changed) {
      const Rect out = cpuScaler.OutputOf(band);
      if (out.w <= 0 || out.h <= 0) continue;
      cpuScaler.Draw(picture.pixels, cpuColours, out, pixels, pitch);
      rects.push_back({out.x, out.y, out.w, out.h});
    }
  }
  SDL_UnlockSurface(surface);
  if (full) {
    SDL_UpdateWindowSurface(window);
  } else if (!rects.empty() &&
             !SendWindowPixels(surface->pixels, surface->w, surface->h, surface->pitch, rects.data(), static_cast<int>(rects.size()))) {
    SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
  }
  return true;
}

// What the window shows: the frame, or the text screen with its cursor blinking on the wall
// clock (the machine's may stand still while the program waits for a key), or the end screen.
Picture WindowPicture() {
  return ShownPicture(NowNs() / machine::kRefreshPeriodNs, true, endScreen ? kCloseLine : std::string_view{});
}

// Whether the window shows the text screen, whose cursor blinks on the wall clock.
bool ShowingText() { return window != nullptr && (endScreen || machine::VideoMode() != machine::kMode13h); }

// Draws the picture through the DAC into the window, if it changed since the last present:
// scaled up by whole numbers with nearest-neighbour first, then smoothly to the picture's
// place in the window.
void PresentNow(bool force) {
  if (window == nullptr || DisplayLost() || (renderer == nullptr && !cpuDrawing)) return;
  const Picture picture = WindowPicture();
  const std::uint8_t* dac = sync::Paused() ? desktop::DimmedDac(picture.dac) : picture.dac;
  const auto size = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  const bool full = force || redraw || picture.width != shownWidth || picture.height != shownHeight ||
                    std::memcmp(dac, shownDac.data(), shownDac.size()) != 0;
  std::vector<Rect> changed;
  if (!full) {
    if (cpuDrawing) {
      changed = ChangedBands(shownPicture.data(), picture.pixels, kMaxChangedBands, picture.width, picture.height);
      if (changed.empty()) return;
    } else if (std::memcmp(picture.pixels, shownPicture.data(), size) == 0) {
      return;
    }
  }
  // A slow display (no GPU) can take longer to present than a refresh lasts (a vsync wait
  // never does): presents are then spaced out to take at most half the time, so the game
  // keeps its pace and only the display rate drops.
  const std::uint64_t start = NowNs();
  if (!force && presentCostNs > slowPresentNs && start - lastPresentNs < 2 * presentCostNs) return;
  if (cpuDrawing) {
    if (!DrawOnCpu(picture, dac, full, changed)) return;  // tried again in full next time
  } else {
    DrawOnGpu(picture, dac);
  }
  lastPresentNs = NowNs();
  presentCostNs = lastPresentNs - start;
  redraw = false;
  shownPicture.assign(picture.pixels, picture.pixels + size);
  shownWidth = picture.width;
  shownHeight = picture.height;
  std::memcpy(shownDac.data(), dac, shownDac.size());
}

void Present(bool force) {
  WithDisplay([force] { PresentNow(force); });
}

// Whether the graphics processor should scale the picture: by the setting, or, left to the
// host, when the X server renders on one. Decided before any OpenGL is loaded, so that the
// CPU path never carries the OpenGL stack.
bool GpuWanted() {
  if (settings.drawing != Drawing::kAuto) return settings.drawing == Drawing::kGpu;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::string_view(driver) != "x11") return true;  // the renderer decides below
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software != nullptr && *software != '\0' && std::string_view(software) != "0") return false;
  return XServerHasGpu();
}

// Whether the renderer the window got scales on the CPU after all (its OpenGL is a
// rasteriser), where the host's own scaling is faster.
bool RendererIsSoftware() {
  if (settings.drawing == Drawing::kGpu) return false;
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
  if (std::string_view(info.name) == "software") return true;
  if (SDL_GL_GetCurrentContext() == nullptr) return false;
  using GetString = const unsigned char* (*)(unsigned);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  constexpr unsigned kGlRenderer = 0x1F01;
  const auto* name = reinterpret_cast<const char*>(getString(kGlRenderer));
  return name != nullptr && IsSoftwareGlRenderer(name);
}

// Draws on the CPU into the window's own pixels, which the window system takes without going
// through OpenGL. False when the window has none.
bool UseWindowPixels() {
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  cpuDrawing = surface != nullptr && surface->format->BytesPerPixel == 4;
  return cpuDrawing;
}

bool UseRenderer() {
  renderer = SDL_CreateRenderer(window, -1, settings.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
  return renderer != nullptr;
}

// The display the program was started from: the one under the mouse pointer.
int StartDisplay() {
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  const SDL_Point p{x, y};
  for (int d = 0; d < SDL_GetNumVideoDisplays(); ++d) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(d, &bounds) == 0 && SDL_PointInRect(&p, &bounds)) return d;
  }
  return 0;
}

void SetFullscreen(bool on) {
  if (window == nullptr || on == windowFullscreen) return;
  if (on) {
    if (!desktop::EnterFullscreen(window, windowedPlace)) return;
  } else {
    desktop::LeaveFullscreen(window, windowedPlace);
  }
  windowFullscreen = on;
  redraw = true;
}

// F12: the current picture through the current DAC, under the first free numbered name.
void SaveScreenshot() {
  for (int n = 1; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "vaskaro-%04d.png", n);
    struct stat st {};
    if (::stat(name, &st) == 0) continue;
    const Picture picture = WindowPicture();
    const bool saved = WriteIndexedPng(name, picture.pixels, picture.width, picture.height, picture.dac);
    desktop::ShowNote(window, saved ? std::string("saved ") + name : std::string("cannot write ") + name);
    noteEndNs = NowNs() + std::uint64_t{desktop::kNoteMs + 1} * 1'000'000;
    desktop::Message(saved ? std::string("picture saved as ") + name : std::string("cannot write ") + name);
    if (saved && settings.screenshotAsShown) {
      const std::string shown = std::string(name, std::strlen(name) - 4) + "-shown.png";
      int outW = 0, outH = 0;
      SDL_GetWindowSizeInPixels(window, &outW, &outH);
      if (!WriteShownPng(shown, picture.pixels, picture.dac, LayoutOf(picture, outW, outH))) {
        desktop::Message("cannot write " + shown);
      }
    }
    return;
  }
  desktop::Message("no free picture name left");
}

// No window: the program is told to end, as it cannot show its graphics, unless `quiet` (the
// text screen then stays where it would be without a window).
void NoWindow(const std::string& why, bool quiet) {
  if (!quiet) std::fprintf(stderr, "vaskaro: %s\n", why.c_str());
  if (window != nullptr) SDL_DestroyWindow(window);
  ForgetWindow();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (!quiet) replay::RequestQuit(kNoWindowStatus);
}

// The window, created once: with OpenGL only when the graphics processor is to scale.
void OpenWindow(bool quiet = false) {
  if (window != nullptr) return;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  desktop::QuietSdl(settings.debug);
  if (desktop::InitVideo(settings.debug) != 0) {
    if (quiet) return;
    std::fprintf(stderr, "vaskaro: %s: %s\n", NoDisplayReason().c_str(), SDL_GetError());
    std::fprintf(stderr, "vaskaro: (VASKARO_HOST=headless runs without a window)\n");
    replay::RequestQuit(kNoWindowStatus);
    return;
  }
  // SDL falls back to drivers that show nothing; without a display to show on, say so.
  const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && std::getenv("SDL_VIDEODRIVER") == nullptr) {
    NoWindow(NoDisplayReason() + "\nvaskaro: (VASKARO_HOST=headless runs without a window)", quiet);
    return;
  }
  TerminalRestore();  // keys come from the window now
  const int display = StartDisplay();
  int scale = settings.windowScale;
  SDL_Rect usable{0, 0, 640, 480};
  SDL_GetDisplayUsableBounds(display, &usable);
  if (scale == 0) scale = FittingWindowScale(usable.w, usable.h, settings.aspect);
  // Pixel-perfect, the window takes the picture's own size: whole numbers nearest 4:3.
  const Layout perfect = ComputeLayout(usable.w, usable.h, settings.aspect, true);
  const bool perfectSize = settings.pixelPerfect && settings.windowScale == 0;
  const int unitW = perfectSize ? machine::kScreenWidth * perfect.scaleX : kWindowUnitW;
  const int unitH = perfectSize ? machine::kScreenHeight * perfect.scaleY : WindowUnitH(settings.aspect);
  bool startFullscreen = settings.fullscreen;
  const SDL_Rect place = desktop::OpeningPlace(display, perfectSize ? unitW : unitW * scale,
                                               perfectSize ? unitH : unitH * scale, startFullscreen);
  // On X11 the window is made for OpenGL at once, so that the renderer need not make it again.
  const bool gpu = GpuWanted();
  const Uint32 gl = gpu && driver == "x11" ? SDL_WINDOW_OPENGL : 0;
  window = SDL_CreateWindow("Vaskaro", place.x, place.y, place.w, place.h,
                            SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | gl);
  if (window == nullptr) {
    NoWindow(std::string("cannot open a window: ") + SDL_GetError(), quiet);
    return;
  }
  SDL_SetWindowMinimumSize(window, machine::kScreenWidth / 2, machine::kScreenHeight / 2);
  SDL_DisplayMode mode{};
  slowPresentNs = SlowPresentNs(SDL_GetCurrentDisplayMode(display, &mode) == 0 ? mode.refresh_rate : 0);
  cpuDrawing = false;
  renderer = nullptr;
  if (gpu && UseRenderer() && RendererIsSoftware()) {
    // The renderer turned out to scale on the CPU: the host does it better itself.
    SDL_DestroyRenderer(renderer);
    renderer = nullptr;
  }
  // The window's own pixels first, a renderer as the last way left.
  if (renderer == nullptr && !UseWindowPixels() && !UseRenderer()) {
    NoWindow(std::string("cannot draw in the window: ") + SDL_GetError(), quiet);
    return;
  }
  WatchDisplay(window);
  desktop::SetIcon(window);
  desktop::FitToDisplay(window, place, place.w == (perfectSize ? unitW : unitW * scale), unitW, unitH);
  SDL_ShowCursor(SDL_DISABLE);
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  windowFullscreen = false;
  focusLost = false;
  if (startFullscreen) SetFullscreen(true);
  SDL_StartTextInput();
  redraw = true;
  Present(true);
}

void CloseWindowNow() {
  if (window == nullptr || DisplayLost()) return;
  WatchDisplay(nullptr);
  desktop::RememberWindow(window, windowedPlace, windowFullscreen);
  CloseGamepads();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_StopTextInput();
  DestroyScaledTexture();
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  ForgetWindow();
  windowFullscreen = false;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void CloseWindow() { WithDisplay(CloseWindowNow); }

// ---- Events -------------------------------------------------------------------------------

void Keys(const std::vector<KeyCode>& keys) {
  for (const KeyCode& k : keys) sync::Key(k.character, k.scan);
}

void OnKeyDown(const SDL_KeyboardEvent& e) {
  const KeyDownResult r = TranslateKeyDown(e.keysym.sym, e.keysym.mod, e.repeat != 0);
  switch (r.hostKey) {
    case HostKey::ToggleFullscreen: SetFullscreen(!windowFullscreen); return;
    case HostKey::Screenshot: SaveScreenshot(); return;
    case HostKey::None: break;
  }
  if (r.hasKey) sync::Key(r.key.character, r.key.scan);
}

// Handles every event that has come; true when there was any.
bool PumpEventsNow() {
  if (window == nullptr || DisplayLost()) return false;
  bool any = false;
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    any = true;
    switch (e.type) {
      case SDL_QUIT:
        replay::RequestQuit(0);
        break;
      case SDL_KEYDOWN:
        OnKeyDown(e.key);
        break;
      case SDL_TEXTINPUT:
        Keys(TranslateText(e.text.text, static_cast<std::uint16_t>(SDL_GetModState())));
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) replay::RequestQuit(0);
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST || e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
          focusLost = e.window.event == SDL_WINDOWEVENT_FOCUS_LOST;
        }
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          redraw = true;
        }
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        redraw = true;
        break;
      default:
        Keys(GamepadKeys(e));
        break;
    }
  }
  if (NowNs() >= noteEndNs) {
    desktop::TickTitle(window);
    noteEndNs = sync::kForever;
  }
  return any;
}

// Sleeps on the window's connection until `untilNs` or until an event comes, then handles
// what came; SDL is asked for events only when there are any. Gamepads are read only when SDL
// is asked, so while one is open the host asks at the refresh rate, and now and then for one
// plugged in.
void WaitOnWindow(std::uint64_t untilNs) {
  bool queued = false;
  int fd = -1;
  WithDisplay([&] {
    queued = SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE || DisplayHasQueuedEvents();
    fd = DisplayFd();
  });
  if (queued || DisplayLost()) {
    WithDisplay([] { PumpEventsNow(); });
    return;
  }
  std::uint64_t until = std::min(untilNs, noteEndNs);
  const std::uint64_t now = NowNs();
  if (ShowingText()) {  // the cursor blinks on the wall clock
    const std::uint64_t half = std::uint64_t{kCursorBlinkHalf} * machine::kRefreshPeriodNs;
    until = std::min(until, (now / half + 1) * half);
  }
  bool ask = fd < 0 || until == noteEndNs;  // SDL has something to do after the sleep
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0) {
    const std::uint64_t poll = now + (SDL_NumJoysticks() > 0 ? kGamepadPollNs : kHotplugPollNs);
    if (poll <= until) {
      until = poll;
      ask = true;
    }
  }
  if (fd >= 0) {
    ask = SleepUntil(until, fd) || ask;
  } else {
    // No descriptor to sleep on (the dummy driver, Wayland): SDL waits, in whole milliseconds.
    const std::uint64_t left = until > now ? until - now : 0;
    if (left >= 1'000'000) {
      WithDisplay([left] { SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<std::uint64_t>(left / 1'000'000, 1000))); });
    } else {
      SleepUntil(until, -1);
    }
  }
  if (ask) WithDisplay([] { PumpEventsNow(); });
}

// ---- Keys from the terminal ---------------------------------------------------------------

// Reads what the terminal has sent; false when the input has ended.
bool ReadTerminal() {
  char bytes[256];
  const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  std::string input = terminalPending + std::string(bytes, static_cast<std::size_t>(n));
  TerminalKeys parsed = ParseTerminalBytes(input, false);
  if (!parsed.rest.empty()) {
    // An escape sequence comes in one burst; a lone ESC is followed by nothing.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, kTerminalEscapeMs) > 0 && (p.revents & POLLIN) != 0) {
      terminalPending = parsed.rest;
      Keys(parsed.keys);
      return true;
    }
    const TerminalKeys rest = ParseTerminalBytes(parsed.rest, true);
    parsed.keys.insert(parsed.keys.end(), rest.keys.begin(), rest.keys.end());
  }
  terminalPending.clear();
  Keys(parsed.keys);
  return true;
}

void WaitOnTerminal(std::uint64_t untilNs) {
  TerminalRaw();
  if (SleepUntil(untilNs, STDIN_FILENO) && !ReadTerminal()) {
    std::fprintf(stderr, "vaskaro: the keyboard input has ended (standard input is closed); ending without changes\n");
    replay::RequestQuit(machine::kInputEndedStatus);
  }
}

// ---- What the clock sync asks of the host -------------------------------------------------

void Wait(std::uint64_t untilNs, bool keyWait) {
  CheckSignal();
  if (machine::QuitRequested()) return;
  if (window != nullptr) {
    WaitOnWindow(untilNs);
  } else if (keyWait) {
    WaitOnTerminal(untilNs);
  } else {
    SleepUntil(untilNs, -1);
  }
  CheckSignal();
}

// The frame at a refresh moment or a key wait; the frame-time overlay in the title with it.
void PresentChanges() {
  Present(false);
  if (window != nullptr && settings.frameTime && CountFrames(frameRate, NowNs(), machine::Frames().frames)) {
    const std::string_view pc = machine::CostsOf(machine::CurrentMachineConfig().pc).name;
    WithDisplay([pc] {
      desktop::SetOverlay(window, FrameTimeText(pc, frameRate.perSecond, machine::Frames().lastFrameNs));
    });
  }
}

bool Away() { return focusLost && settings.focusPause && window != nullptr; }

void OnPaused(bool on) {
  if (window == nullptr) return;
  WithDisplay([on] { desktop::SetPaused(window, on); });
  redraw = true;
}

// ---- The machine's operations -------------------------------------------------------------

void OnModeChanged(std::uint8_t mode) {
  if (mode == machine::kMode13h) graphicsShown = true;
  if (textInWindow && window != nullptr) {
    redraw = true;  // the same window shows the other picture
    return;
  }
  if (mode == machine::kMode13h) {
    OpenWindow();
    if (window == nullptr) desktop::NoteOtherOutput();  // the messages above stay on the terminal
  } else {
    CloseWindow();
  }
}

void OnKeyRead() {
  keyTaken = true;
  changesAtKey = machine::ConsoleText().changes;
}

// ---- The end ------------------------------------------------------------------------------

// Whether nobody sits at a terminal: standard input and output are no terminal, as when the
// game is started from a desktop's menu.
bool NoTerminal() { return isatty(STDIN_FILENO) == 0 && isatty(STDOUT_FILENO) == 0; }

// The report of an end the player did not ask for: on standard error and, with no terminal
// to read it on, in the log file.
void Report(int status) {
  const std::string text = report::ReportText(machine::ConsoleText(), status, "");
  std::string onStderr;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    onStderr += "vaskaro: " + text.substr(at, end - at + 1);
    at = end + 1;
  }
  std::fputs(onStderr.c_str(), stderr);
  std::fflush(stderr);
  if (!NoTerminal()) return;
  const std::string path = report::LogPath(ProcessEnvironment());
  if (path.empty()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string problem;
  if (!report::AppendToLog(path, stamp, text, problem)) std::fprintf(stderr, "vaskaro: cannot log the report: %s\n", problem.c_str());
}

// Whether an event ends the end screen: a key (not a modifier alone, nor the window's own
// keys), a click, the window's close button.
bool ClosesEndScreen(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_CONTROLLERBUTTONDOWN:
      return true;
    case SDL_WINDOWEVENT:
      return e.window.event == SDL_WINDOWEVENT_CLOSE;
    case SDL_KEYDOWN: {
      if (e.key.repeat != 0) return false;
      const SDL_Keycode k = e.key.keysym.sym;
      const bool modifier = k == SDLK_LSHIFT || k == SDLK_RSHIFT || k == SDLK_LCTRL || k == SDLK_RCTRL ||
                            k == SDLK_LALT || k == SDLK_RALT || k == SDLK_LGUI || k == SDLK_RGUI ||
                            k == SDLK_CAPSLOCK || k == SDLK_NUMLOCKCLEAR || k == SDLK_MODE;
      if (modifier) return false;
      const KeyDownResult r = TranslateKeyDown(k, e.key.keysym.mod, false);
      switch (r.hostKey) {
        case HostKey::ToggleFullscreen: SetFullscreen(!windowFullscreen); return false;
        case HostKey::Screenshot: SaveScreenshot(); return false;
        case HostKey::None: return true;
      }
      return true;
    }
    default:
      return false;
  }
}

// The program's text screen stays in the window with the host's last line under it until a
// key, a click or the window's close button (or a signal, or the display going away).
void ShowEndScreen() {
  endScreen = true;
  redraw = true;
  SDL_ShowCursor(SDL_ENABLE);
  WithDisplay([] { SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEBUTTONUP); });  // keys typed before the end
  bool done = false;
  while (!done && !EndSignalled() && !DisplayLost() && !WindowGone() && window != nullptr) {
    Present(false);
    WithDisplay([&done] {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, kEndScreenSliceMs) == 0) return;
      do {
        if (e.type == SDL_WINDOWEVENT && (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
          redraw = true;
        }
        if (ClosesEndScreen(e)) done = true;
      } while (!done && SDL_PollEvent(&e) != 0);
      desktop::TickTitle(window);
    });
  }
}

void OnShutdown() {
  replay::Finish();
  if (textInWindow && window != nullptr && !DisplayLost() && !WindowGone()) {
    const int status = machine::host::ExitStatus();
    report::End end;
    end.status = status;
    end.playerQuit = machine::QuitRequested() && machine::host::QuitStatus() == 0;
    end.graphicsShown = graphicsShown;
    end.wroteAfterKey = !keyTaken || machine::ConsoleText().changes != changesAtKey;
    const bool players = report::PlayersEnd(end);
    if (!players || status != 0) Report(status);
    if (!players) ShowEndScreen();
  }
  CloseWindow();
  TerminalRestore();
  if (!DisplayLost() && !WindowGone()) SDL_Quit();
}

}  // namespace

std::int64_t ClockOffsetNs() { return sync::OffsetNs(); }

void Start() {
  settings = desktop::LoadHostSettings();
  machine::MachineConfig config;
  config.pc = settings.pc;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  config.startHundredths = static_cast<std::uint32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 100);
  // VASKARO_TIME: another time of day at the start (a board session's, which places the pictures).
  if (const char* time = std::getenv("VASKARO_TIME"); time != nullptr && *time != '\0') {
    if (!replay::ParseTimeOfDay(time, config.startHundredths)) {
      desktop::Message(std::string("VASKARO_TIME '") + time + "' is not a time of day HH:MM:SS.cc; the clock's is used");
    }
  }
  machine::ResetMachine(config);
  RequestShortSlices();
  lastPresentNs = presentCostNs = 0;
  terminalPending.clear();
  InstallEndSignals();
  graphicsShown = keyTaken = endScreen = false;
  changesAtKey = 0;
  machine::host::Install({sync::OnDeadline, sync::OnWaitForKey, OnKeyRead, OnModeChanged, OnShutdown});
  sync::Start({NowNs, Wait, PresentChanges, Away, OnPaused});
  // Without a terminal the window shows the text screen from the first line on; when it cannot
  // open, the text goes where it would go without a window.
  textInWindow = settings.textInWindow || NoTerminal();
  if (textInWindow) OpenWindow(true);
  if (window == nullptr) textInWindow = false;
}

}  // namespace hosts::sdl

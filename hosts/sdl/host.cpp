// The SDL2 host. Machine time may not lead the wall clock: the host sleeps while it does and
// uses the time to pump window events and present the frame. Keys come from the window while
// mode 13h is on and from the terminal before and after.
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
#include <thread>
#include <vector>

#include "machine/clock.h"
#include "machine/host.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "hosts/png.h"
#include "hosts/replay.h"
#include "machine/runtime.h"
#include "hosts/sdl/scaler.h"
#include "hosts/sdl/desktop.h"
#include "hosts/sdl/display.h"
#include "hosts/sdl/frametime.h"
#include "hosts/sdl/gamepad.h"
#include "hosts/sdl/host.h"
#include "hosts/sdl/keys.h"
#include "hosts/sdl/shot.h"
#include "hosts/sdl/view.h"
#include "hosts/sdl/wakeup.h"
#include "hosts/terminal.h"
#include "machine/vga.h"

namespace hosts::sdl {
namespace {

using Clock = std::chrono::steady_clock;

// Machine time between wall-clock checks: each check sleeps once, and runs the next interval
// from kWakeLagNs behind the wall clock to about 0.7 ms ahead (a sleep ends 50 to 100 us late),
// keeping it within 1 ms. 10 ms is a whole number of intervals, so the moments at which the
// program's time becomes wall time fall on a grid that DelayMs(10) spans exactly.
constexpr std::uint64_t kSyncIntervalNs = 1'250'000;
constexpr std::uint64_t kWakeLagNs = 550'000;
constexpr std::uint64_t kMaxLagNs = 50'000'000;         // a larger lag is dropped, not caught up
constexpr std::uint64_t kMaxSleepNs = 4'000'000;        // longest sleep between event pumps
constexpr std::uint64_t kPumpIntervalNs = 2'000'000;    // wall time between event pumps while running
constexpr std::uint64_t kPresentIntervalNs = 1'000'000'000 / 70;  // frame checks while running
std::uint64_t slowPresentNs = SlowPresentNs(0);  // a present this long is the display's limit
std::uint64_t presentCostNs = 0;  // wall time of the last frame check with its present
constexpr int kKeyWaitSliceMs = 50;                     // window event wait while the program waits for a key
constexpr int kTerminalPollMs = 50;                     // terminal poll while the program waits for a key
constexpr int kEscapeTimeoutMs = 30;                    // time for the rest of an escape sequence
constexpr int kNoWindowStatus = 1;                      // exit status when no window can be opened
constexpr int kDisplayLostStatus = 1;                   // exit status when the display went away

Clock::time_point wallOrigin;              // wall-clock moment of machine time 0 (moved on lag drops and quits)
std::uint64_t lastPumpNs = 0;              // wall time of the last event pump
std::uint64_t lastPresentCheckNs = 0;      // wall time the frame was last checked for changes
ViewSettings settings;                     // host settings: file, environment, command line

SDL_Window* window = nullptr;          // open while mode 13h is on
SDL_Renderer* renderer = nullptr;      // the window's renderer
SDL_Texture* scaledTexture = nullptr;  // the frame through the DAC, scaled up by whole numbers
int scaledW = 0, scaledH = 0;          // size of scaledTexture
bool cpuDrawing = false;               // the CPU draws into the window's pixels, without renderer
FrameScaler cpuScaler;                 // the CPU's scaling to the window
std::array<std::uint32_t, 256> cpuColours{};  // the DAC as the window's pixels, at the last full draw
constexpr std::size_t kMaxChangedBands = 32;  // more changed bands than this redraw everything
std::vector<SDL_Rect> changedRects;    // the window's parts redrawn by the last CPU draw
bool windowFullscreen = false;         // desktop fullscreen is on
SDL_Rect windowedPlace{};              // the window's place and size before fullscreen
bool focusPaused = false;              // the window lost the focus: machine time stands still
FrameRate frameRate;                   // the game's frames counted for the frame-time overlay

std::array<std::uint8_t, machine::kFrameSize> shownFrame{};  // the frame as last presented
std::array<std::uint8_t, 768> shownDac{};           // the DAC as last presented
bool redraw = true;                                 // present even if frame and DAC are unchanged

std::string terminalPending;  // terminal bytes of an unfinished escape sequence

std::uint64_t WallNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wallOrigin).count());
}

void CheckSignal() {
  if (EndSignalled()) replay::RequestQuit(0);
  if (DisplayLost() && window != nullptr) {
    // Nothing more goes to the display: the window is forgotten, not closed.
    std::fprintf(stderr, "vaskaro: the display went away; saving the table and ending\n");
    window = nullptr;
    renderer = nullptr;
    scaledTexture = nullptr;
    cpuDrawing = false;
    replay::RequestQuit(kDisplayLostStatus);
  }
}

// ---- The window ---------------------------------------------------------------------------

void DestroyScaledTexture() {
  if (scaledTexture != nullptr) SDL_DestroyTexture(scaledTexture);
  scaledTexture = nullptr;
  scaledW = scaledH = 0;
}

// The frame through the DAC, each pixel repeated scaleX times across and scaleY times down
// (nearest-neighbour by whole numbers), into a locked texture.
void ScaleFrame(const std::uint8_t* frame, const std::uint8_t* dac, int scaleX, int scaleY,
                std::uint8_t* pixels, int pitch) {
  std::array<std::uint32_t, 256> rgb{};
  for (int i = 0; i < 256; ++i) {
    rgb[i] = 0xFF000000u | (std::uint32_t{Dac6To8(dac[i * 3])} << 16) |
             (std::uint32_t{Dac6To8(dac[i * 3 + 1])} << 8) | Dac6To8(dac[i * 3 + 2]);
  }
  const std::size_t rowBytes = static_cast<std::size_t>(machine::kScreenWidth * scaleX) * 4;
  for (int y = 0; y < machine::kScreenHeight; ++y) {
    std::uint8_t* first = pixels + static_cast<std::ptrdiff_t>(y * scaleY) * pitch;
    auto* out = reinterpret_cast<std::uint32_t*>(first);
    const std::uint8_t* src = frame + y * machine::kScreenWidth;
    for (int x = 0; x < machine::kScreenWidth; ++x) {
      const std::uint32_t c = rgb[src[x]];
      for (int k = 0; k < scaleX; ++k) *out++ = c;
    }
    for (int k = 1; k < scaleY; ++k) std::memcpy(first + static_cast<std::ptrdiff_t>(k) * pitch, first, rowBytes);
  }
}

// The frame through the DAC on the renderer: scaled up by whole numbers with nearest-neighbour
// into a texture, which the renderer scales smoothly to the picture's place in the window.
void DrawOnGpu(const std::uint8_t* frame, const std::uint8_t* dac) {
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer, &outW, &outH);
  const Layout layout = ComputeLayout(outW, outH, settings.aspect, settings.pixelPerfect);
  const int wantW = machine::kScreenWidth * layout.scaleX;
  const int wantH = machine::kScreenHeight * layout.scaleY;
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
    ScaleFrame(frame, dac, layout.scaleX, layout.scaleY, static_cast<std::uint8_t*>(pixels), pitch);
    SDL_UnlockTexture(scaledTexture);
  }
  // The letterbox shows colour 0, as the border of the screen would.
  SDL_SetRenderDrawColor(renderer, Dac6To8(dac[0]), Dac6To8(dac[1]), Dac6To8(dac[2]), 255);
  SDL_RenderClear(renderer);
  const SDL_Rect dest{layout.dest.x, layout.dest.y, layout.dest.w, layout.dest.h};
  SDL_RenderCopy(renderer, scaledTexture, nullptr, &dest);
  SDL_RenderPresent(renderer);
}

// The frame through the DAC on the CPU, straight into the window's pixels: all of it when
// `full`, else only what the change since the last present touches. False when the window
// has no pixels to draw on.
bool DrawOnCpu(const std::uint8_t* frame, const std::uint8_t* dac, bool full) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr || surface->format->BytesPerPixel != 4) return false;
  const Layout layout = ComputeLayout(surface->w, surface->h, settings.aspect, settings.pixelPerfect);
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
    cpuScaler.Draw(frame, cpuColours, layout.dest, pixels, pitch);
  } else {
    for (const Rect& band : ChangedBands(shownFrame.data(), frame, kMaxChangedBands)) {
      const Rect out = cpuScaler.OutputOf(band);
      if (out.w <= 0 || out.h <= 0) continue;
      cpuScaler.Draw(frame, cpuColours, out, pixels, pitch);
      rects.push_back({out.x, out.y, out.w, out.h});
    }
  }
  SDL_UnlockSurface(surface);
  if (full) {
    SDL_UpdateWindowSurface(window);
  } else if (!rects.empty()) {
    SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
  }
  return true;
}

// Draws the frame through the DAC into the window, if it changed since the last present:
// scaled up by whole numbers with nearest-neighbour first, then smoothly to the picture's
// place in the window.
void PresentNow(bool force) {
  if (window == nullptr || DisplayLost() || (renderer == nullptr && !cpuDrawing)) return;
  const std::uint8_t* frame = machine::Frame();
  const std::uint8_t* dac = focusPaused ? desktop::DimmedDac(machine::DacTable()) : machine::DacTable();
  const bool full = force || redraw || std::memcmp(dac, shownDac.data(), shownDac.size()) != 0;
  if (!full && std::memcmp(frame, shownFrame.data(), machine::kFrameSize) == 0) return;
  if (cpuDrawing) {
    if (!DrawOnCpu(frame, dac, full)) return;  // tried again in full next time
  } else {
    DrawOnGpu(frame, dac);
  }
  redraw = false;
  std::memcpy(shownFrame.data(), frame, machine::kFrameSize);
  std::memcpy(shownDac.data(), dac, shownDac.size());
}

void Present(bool force) {
  WithDisplay([force] { PresentNow(force); });
}

// Whether the CPU should scale the picture rather than the renderer: by the setting, or, left
// to the host, when the renderer's OpenGL runs on the CPU itself.
bool CpuDrawingWanted() {
  if (settings.drawing != Drawing::kAuto) return settings.drawing == Drawing::kCpu;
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

// Gives up the renderer for drawing on the CPU into the window's own pixels, which the
// window system takes without going through OpenGL. Keeps the renderer if that fails.
void SwitchToCpuDrawing() {
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  renderer = nullptr;
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface != nullptr && surface->format->BytesPerPixel == 4) {
    cpuDrawing = true;
    return;
  }
  renderer = SDL_CreateRenderer(window, -1, settings.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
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
    const bool saved = WriteFramePng(name, machine::Frame(), machine::DacTable());
    desktop::ShowNote(window, saved ? std::string("saved ") + name : std::string("cannot write ") + name);
    desktop::Message(saved ? std::string("picture saved as ") + name : std::string("cannot write ") + name);
    if (saved && settings.screenshotAsShown) {
      const std::string shown = std::string(name, std::strlen(name) - 4) + "-shown.png";
      int outW = 0, outH = 0;
      SDL_GetWindowSizeInPixels(window, &outW, &outH);
      const Layout layout = ComputeLayout(outW, outH, settings.aspect, settings.pixelPerfect);
      if (!WriteShownPng(shown, machine::Frame(), machine::DacTable(), layout)) desktop::Message("cannot write " + shown);
    }
    return;
  }
  desktop::Message("no free picture name left");
}

void OpenWindow() {
  if (window != nullptr) return;
  TerminalRestore();  // keys come from the window now
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  desktop::QuietSdl(settings.debug);
  if (desktop::InitVideo(settings.debug) != 0) {
    std::fprintf(stderr, "vaskaro: %s: %s\n", NoDisplayReason().c_str(), SDL_GetError());
    std::fprintf(stderr, "vaskaro: (VASKARO_HOST=headless runs without a window)\n");
    replay::RequestQuit(kNoWindowStatus);
    return;
  }
  // SDL falls back to drivers that show nothing; without a display to show on, say so.
  const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && std::getenv("SDL_VIDEODRIVER") == nullptr) {
    std::fprintf(stderr, "vaskaro: %s\n", NoDisplayReason().c_str());
    std::fprintf(stderr, "vaskaro: (VASKARO_HOST=headless runs without a window)\n");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    replay::RequestQuit(kNoWindowStatus);
    return;
  }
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
  window = SDL_CreateWindow("Vaskaro", place.x, place.y, place.w, place.h,
                            SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) {
    std::fprintf(stderr, "vaskaro: cannot open a window: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    replay::RequestQuit(kNoWindowStatus);
    return;
  }
  SDL_SetWindowMinimumSize(window, machine::kScreenWidth / 2, machine::kScreenHeight / 2);
  Uint32 flags = 0;
  if (settings.vsync) flags |= SDL_RENDERER_PRESENTVSYNC;
  renderer = SDL_CreateRenderer(window, -1, flags);
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
  SDL_DisplayMode mode{};
  slowPresentNs = SlowPresentNs(SDL_GetCurrentDisplayMode(display, &mode) == 0 ? mode.refresh_rate : 0);
  cpuDrawing = false;
  // Without a renderer, the window's own pixels are the last way left.
  if (renderer == nullptr || CpuDrawingWanted()) SwitchToCpuDrawing();
  if (renderer == nullptr && !cpuDrawing) {
    std::fprintf(stderr, "vaskaro: cannot draw in the window: %s\n", SDL_GetError());
    SDL_DestroyWindow(window);
    window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    replay::RequestQuit(kNoWindowStatus);
    return;
  }
  WatchDisplay(window);
  desktop::SetIcon(window);
  desktop::FitToDisplay(window, place, place.w == (perfectSize ? unitW : unitW * scale), unitW, unitH);
  SDL_ShowCursor(SDL_DISABLE);
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  windowFullscreen = false;
  focusPaused = false;
  if (startFullscreen) SetFullscreen(true);
  SDL_StartTextInput();
  redraw = true;
  Present(true);
}

void CloseWindowNow() {
  if (window == nullptr || DisplayLost()) return;
  desktop::RememberWindow(window, windowedPlace, windowFullscreen);
  CloseGamepads();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_StopTextInput();
  DestroyScaledTexture();
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  cpuDrawing = false;
  renderer = nullptr;
  window = nullptr;
  windowFullscreen = false;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void CloseWindow() { WithDisplay(CloseWindowNow); }

void PushKeys(const std::vector<KeyCode>& keys) {
  for (const KeyCode& k : keys) replay::PushKey(k.character, k.scan);  // a full buffer drops the key
}

void OnKeyDown(const SDL_KeyboardEvent& e) {
  const KeyDownResult r = TranslateKeyDown(e.keysym.sym, e.keysym.mod, e.repeat != 0);
  switch (r.hostKey) {
    case HostKey::ToggleFullscreen: SetFullscreen(!windowFullscreen); return;
    case HostKey::Screenshot: SaveScreenshot(); return;
    case HostKey::None: break;
  }
  if (r.hasKey) replay::PushKey(r.key.character, r.key.scan);
}

void PumpEventsNow() {
  if (window == nullptr || DisplayLost()) return;
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    switch (e.type) {
      case SDL_QUIT:
        replay::RequestQuit(0);
        break;
      case SDL_KEYDOWN:
        OnKeyDown(e.key);
        break;
      case SDL_TEXTINPUT:
        PushKeys(TranslateText(e.text.text, static_cast<std::uint16_t>(SDL_GetModState())));
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) replay::RequestQuit(0);
        if ((e.window.event == SDL_WINDOWEVENT_FOCUS_LOST && settings.focusPause) ||
            e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
          focusPaused = e.window.event == SDL_WINDOWEVENT_FOCUS_LOST;
          desktop::SetPaused(window, focusPaused);
          redraw = true;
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
        PushKeys(GamepadKeys(e));
        break;
    }
  }
  desktop::TickTitle(window);
  if (settings.frameTime && CountFrames(frameRate, WallNs(), machine::Frames().frames)) {
    const std::string_view pc = machine::CostsOf(machine::CurrentMachineConfig().pc).name;
    desktop::SetOverlay(window, FrameTimeText(pc, frameRate.perSecond, machine::Frames().lastFrameNs));
  }
}

void PumpEvents() {
  lastPumpNs = WallNs();
  WithDisplay(PumpEventsNow);
}

// While the window has lost the focus, machine time stands still: the host waits for events
// and moves its wall-clock origin on by the time that passed, so the program sees no gap.
void HoldWhilePaused() {
  if (!focusPaused) return;
  const Clock::time_point start = Clock::now();
  while (focusPaused && window != nullptr && !machine::QuitRequested()) {
    Present(false);
    WithDisplay([] { SDL_WaitEventTimeout(nullptr, kKeyWaitSliceMs); });
    PumpEvents();
    CheckSignal();
  }
  wallOrigin += Clock::now() - start;
}

// Events and the picture while the program runs: pumped and checked now and then. Once the
// program is asked to end, both are left alone: the fade-out runs unseen and at once.
void Service(std::uint64_t wall) {
  CheckSignal();
  if (machine::QuitRequested()) return;
  if (wall - lastPumpNs >= kPumpIntervalNs) PumpEvents();
  HoldWhilePaused();
  // A slow display (no GPU) can take longer to present than a refresh lasts (a vsync wait
  // never does): presents are then spaced out to take at most half the time, so the game
  // keeps its pace and only the display rate drops.
  const std::uint64_t gap = presentCostNs > slowPresentNs ? 2 * presentCostNs : kPresentIntervalNs;
  if (window != nullptr && (redraw || wall - lastPresentCheckNs >= gap)) {
    lastPresentCheckNs = wall;
    Present(false);
    presentCostNs = WallNs() - wall;
  }
}

// ---- Machine time on the wall clock -------------------------------------------------------

// Sleeps while machine time leads the wall clock, drops a large lag, and runs free once the
// program is asked to end so that its fade-out does not hold up a closing window.
void Sync() {
  std::uint64_t wall = WallNs();
  Service(wall);
  const std::uint64_t machine = machine::MachineTimeNs();
  if (machine::QuitRequested()) {
    if (machine > wall) wallOrigin -= std::chrono::nanoseconds(machine - wall);
  } else if (machine + kWakeLagNs > wall) {
    // Ahead of the wall clock, or not far enough behind: sleep until it is kWakeLagNs ahead.
    while (machine + kWakeLagNs > wall && !machine::QuitRequested()) {
      const std::uint64_t left = machine + kWakeLagNs - wall;
      std::this_thread::sleep_for(std::chrono::nanoseconds(left < kMaxSleepNs ? left : kMaxSleepNs));
      wall = WallNs();
      Service(wall);
    }
  } else if (wall > machine + kMaxLagNs) {
    replay::NoteLagDropped(wall - machine);
    wallOrigin += std::chrono::nanoseconds(wall - machine);
  }
  machine::host::SetDeadline(machine::MachineTimeNs() + kSyncIntervalNs);
}

void OnDeadline() { Sync(); }

// While the program waits for a key, machine time follows the wall clock, as far behind as a
// wall-clock check leaves it, so that a check on the way does not sleep.
void FollowWallClock() {
  const std::uint64_t wall = WallNs();
  if (wall > machine::MachineTimeNs() + kWakeLagNs) replay::AdvanceTo(wall - kWakeLagNs);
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
    if (::poll(&p, 1, kEscapeTimeoutMs) > 0 && (p.revents & POLLIN) != 0) {
      terminalPending = parsed.rest;
      PushKeys(parsed.keys);
      return true;
    }
    const TerminalKeys rest = ParseTerminalBytes(parsed.rest, true);
    parsed.keys.insert(parsed.keys.end(), rest.keys.begin(), rest.keys.end());
  }
  terminalPending.clear();
  PushKeys(parsed.keys);
  return true;
}

void WaitForTerminalKey() {
  TerminalRaw();
  pollfd p{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&p, 1, kTerminalPollMs);
  if (ready < 0 && errno == EINTR) return;
  if (ready != 0 && !ReadTerminal()) {
    std::fprintf(stderr, "vaskaro: the keyboard input has ended (standard input is closed); ending without changes\n");
    replay::RequestQuit(machine::kInputEndedStatus);
  }
}

void OnWaitForKey() {
  while (machine::KeysInBuffer() == 0 && !machine::QuitRequested()) {
    if (window != nullptr) {
      Present(false);
      WithDisplay([] { SDL_WaitEventTimeout(nullptr, kKeyWaitSliceMs); });
      PumpEvents();
      HoldWhilePaused();
    } else {
      WaitForTerminalKey();
    }
    CheckSignal();
    FollowWallClock();
  }
  machine::host::SetDeadline(machine::MachineTimeNs() + kSyncIntervalNs);
}

void OnModeChanged(std::uint8_t mode) {
  if (mode == machine::kMode13h) {
    OpenWindow();
    if (window == nullptr) desktop::NoteOtherOutput();  // the messages above stay on the terminal
  } else {
    CloseWindow();
  }
}

void OnShutdown() {
  CloseWindow();
  TerminalRestore();
  if (!DisplayLost()) SDL_Quit();
  replay::Finish();
}

}  // namespace

std::int64_t ClockOffsetNs() {
  return static_cast<std::int64_t>(machine::MachineTimeNs()) - static_cast<std::int64_t>(WallNs());
}

void Start() {
  settings = desktop::LoadHostSettings();
  machine::MachineConfig config;
  config.pc = settings.pc;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  config.startHundredths = static_cast<std::uint32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 100);
  machine::ResetMachine(config);
  RequestShortSlices();
  wallOrigin = Clock::now();
  lastPumpNs = lastPresentCheckNs = 0;
  terminalPending.clear();
  InstallEndSignals();
  machine::host::Install({OnDeadline, OnWaitForKey, nullptr, OnModeChanged, OnShutdown});
  machine::host::SetDeadline(kSyncIntervalNs);
}

}  // namespace hosts::sdl

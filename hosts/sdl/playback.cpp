// A recording played back in a window in real time. The player drives the machine; this
// shows its picture (the frame, or the text screen) at every retrace and keeps machine time
// on the wall clock. Space pauses, the right arrow switches between 1x and 4x, Page Down skips
// the rest of a key wait, Esc or closing the window stops: these keys never reach the
// machine. The title says what holds.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "hosts/png.h"
#include "hosts/replay.h"
#include "hosts/sdl/desktop.h"
#include "hosts/sdl/frametime.h"
#include "hosts/sdl/host.h"
#include "hosts/sdl/view.h"
#include "hosts/terminal.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/vga.h"

namespace hosts::sdl {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMaxLagNs = 50'000'000;     // a larger lag is dropped, not caught up
constexpr std::uint64_t kMaxSleepNs = 4'000'000;    // longest sleep between event pumps
constexpr int kFastSpeed = 4;

ViewSettings settings;
SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;  // the frame scaled up by whole numbers
int textureW = 0, textureH = 0;
Clock::time_point anchorWall;      // wall moment of machine time anchorNs
std::uint64_t anchorNs = 0;
std::uint64_t lastNs = 0;          // machine time of the last frame
int speed = 1;
bool paused = false;
Clock::time_point lastPresent;
FrameRate frameRate;               // the game's frames counted for the frame-time overlay

// "Vaskaro replay", with "(paused)", "(4x)" or "(paused, 4x)".
std::string Title() {
  std::string state = paused ? "paused" : "";
  if (speed != 1) state += (state.empty() ? "" : ", ") + std::to_string(speed) + "x";
  return state.empty() ? "Vaskaro replay" : "Vaskaro replay (" + state + ")";
}

// The frame-time overlay in the title, when asked for.
void TickFrameTime() {
  const auto wall = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
  if (!settings.frameTime || !CountFrames(frameRate, wall, machine::Frames().frames)) return;
  const std::string_view pc = machine::CostsOf(machine::CurrentMachineConfig().pc).name;
  const std::string title = Title() + " | " + FrameTimeText(pc, frameRate.perSecond, machine::Frames().lastFrameNs);
  SDL_SetWindowTitle(window, title.c_str());
}

void Reanchor() {
  anchorWall = Clock::now();
  anchorNs = lastNs;
}

void ShowTitle() {
  if (window != nullptr) SDL_SetWindowTitle(window, Title().c_str());
}

void Close() {
  if (window == nullptr) return;
  if (texture != nullptr) SDL_DestroyTexture(texture);
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  texture = nullptr;
  renderer = nullptr;
  window = nullptr;
  textureW = textureH = 0;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void Open() {
  if (window != nullptr) return;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "vaskaro: cannot start the display: %s\n", SDL_GetError());
    replay::StopPlayback();
  }
  SDL_Rect usable{0, 0, 640, 480};
  SDL_GetDisplayUsableBounds(0, &usable);
  const int scale = settings.windowScale > 0 ? settings.windowScale : FittingWindowScale(usable.w, usable.h, settings.aspect);
  window = SDL_CreateWindow(Title().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowUnitW * scale,
                            WindowUnitH(settings.aspect) * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window != nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr) {
    std::fprintf(stderr, "vaskaro: cannot open a window: %s\n", SDL_GetError());
    replay::StopPlayback();
  }
  Reanchor();
}

void Present(const Picture& picture) {
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer, &outW, &outH);
  const Layout layout = PictureLayout(ComputeLayout(outW, outH, settings.aspect, settings.pixelPerfect), picture.width,
                                      picture.height);
  const int w = picture.width * layout.scaleX, h = picture.height * layout.scaleY;
  if (texture == nullptr || textureW != w || textureH != h) {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (texture == nullptr) return;
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    textureW = w;
    textureH = h;
  }
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return;
  const std::uint8_t* dac = picture.dac;
  std::uint32_t rgb[256];
  for (int i = 0; i < 256; ++i) {
    rgb[i] = 0xFF000000u | (std::uint32_t{Dac6To8(dac[i * 3])} << 16) | (std::uint32_t{Dac6To8(dac[i * 3 + 1])} << 8) |
             Dac6To8(dac[i * 3 + 2]);
  }
  for (int y = 0; y < h; ++y) {
    auto* out = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(y) * pitch);
    const std::uint8_t* src = picture.pixels + (y / layout.scaleY) * picture.width;
    for (int x = 0; x < w; ++x) out[x] = rgb[src[x / layout.scaleX]];
  }
  SDL_UnlockTexture(texture);
  SDL_SetRenderDrawColor(renderer, Dac6To8(dac[0]), Dac6To8(dac[1]), Dac6To8(dac[2]), 255);
  SDL_RenderClear(renderer);
  const SDL_Rect dest{layout.dest.x, layout.dest.y, layout.dest.w, layout.dest.h};
  SDL_RenderCopy(renderer, texture, nullptr, &dest);
  SDL_RenderPresent(renderer);
  lastPresent = Clock::now();
}

void Pump() {
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
      replay::StopPlayback();
    }
    if (e.type != SDL_KEYDOWN || e.key.repeat != 0) continue;
    switch (e.key.keysym.sym) {
      case SDLK_ESCAPE: replay::StopPlayback();
      case SDLK_SPACE:
        paused = !paused;
        Reanchor();
        ShowTitle();
        break;
      case SDLK_RIGHT:
        speed = speed == 1 ? kFastSpeed : 1;
        Reanchor();
        ShowTitle();
        break;
      case SDLK_PAGEDOWN: replay::SkipWait(); break;
      default: break;
    }
  }
}

// The window shows the session from its first line on, the text screen and the frame alike.
void Frame(const Picture& picture, std::uint64_t machineNs) {
  Open();
  lastNs = machineNs;
  Pump();
  TickFrameTime();
  while (paused) {
    Present(picture);
    SDL_WaitEventTimeout(nullptr, 50);
    Pump();
    if (EndSignalled()) replay::StopPlayback();
  }
  // Wait until the wall clock reaches this frame's machine time; a large lag is dropped.
  while (true) {
    const auto due = anchorWall + std::chrono::nanoseconds((machineNs - anchorNs) / static_cast<std::uint64_t>(speed));
    const auto now = Clock::now();
    if (now >= due) {
      if (now - due > std::chrono::nanoseconds(kMaxLagNs)) Reanchor();
      break;
    }
    const auto left = due - now;
    std::this_thread::sleep_for(left < std::chrono::nanoseconds(kMaxSleepNs) ? left : std::chrono::nanoseconds(kMaxSleepNs));
    Pump();
    if (EndSignalled()) replay::StopPlayback();
  }
  // At 4x, frames come faster than a display shows them: present at most at 70 Hz.
  if (Clock::now() - lastPresent >= std::chrono::nanoseconds(machine::kRefreshPeriodNs - 1'000'000)) Present(picture);
}

// A key wait was skipped: the next frame is due now.
void Jumped(std::uint64_t toNs) {
  lastNs = toNs;
  Reanchor();
}

bool Finish(bool, std::string&) {
  Close();
  SDL_Quit();
  return true;
}

}  // namespace

replay::Screen PlaybackScreen() {
  settings = desktop::LoadHostSettings();
  speed = 1;
  paused = false;
  return {nullptr, Frame, Jumped, Finish};
}

void StartPlaybackFromEnvironment() { replay::StartPlaybackFromEnvironment(PlaybackScreen()); }

}  // namespace hosts::sdl

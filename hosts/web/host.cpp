// The browser host. Machine time may not lead the page's clock (performance.now()): while it
// does, the host gives the page its turn until the clock catches up, so a busy wait of the
// program costs next to no CPU. The frame is drawn on the canvas at the page's next
// animation frame whenever it or the DAC changed. Keys come from the page in every mode; keys,
// quits and jumps of time reach the machine through the replay layer, which records the session.
#include "hosts/web/host.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "hosts/png.h"
#include "hosts/replay.h"
#include "hosts/web/keys.h"
#include "hosts/web/view.h"
#include "machine/clock.h"
#include "machine/host.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/runtime.h"
#include "machine/vga.h"

// The page's side (library.js).
extern "C" {
// Returns after `ms` milliseconds, or earlier when the page has passed in a key or an event.
void vaskaro_web_sleep(double ms);
// Cuts the current sleep short.
void vaskaro_web_wake();
// Draws the 320 x 200 RGBA picture on the canvas by the layout, the letterbox in `border`
// (0xRRGGBB).
void vaskaro_web_draw(const std::uint32_t* rgba, int scaleX, int scaleY, int x, int y, int w, int h,
                      int border);
// The time of day the page asks for (the "time" parameter), in hundredths; -1 for the clock's.
int vaskaro_web_start_time();
// The program waits for a key: 1 on the text screen, 2 on the graphics screen, 0 no longer.
void vaskaro_web_key_wait(int state);
// Whether a save of the score file to IndexedDB is still under way.
int vaskaro_web_saving();
// The recording of the session at `path` is whole: the page offers it.
void vaskaro_web_recording(const char* path);
// The PC preset chosen on the page, as its name (empty when none), into `out` of `size` bytes.
void vaskaro_web_pc(char* out, int size);
}

namespace hosts::web {
namespace {

// Machine time between clock checks: a whole millisecond, as on the desktop, so that
// DelayMs(10) lasts 10 ms.
constexpr std::uint64_t kSyncIntervalNs = 1'000'000;
constexpr std::uint64_t kMaxLagNs = 50'000'000;        // a larger lag is dropped, not caught up
constexpr std::uint64_t kMaxRunNs = 20'000'000;        // longest run without giving the page its turn
constexpr std::uint64_t kPresentIntervalNs = 1'000'000'000 / 70;  // frame checks while running
constexpr double kKeyWaitSliceMs = 100;                 // sleep while the program waits for a key
constexpr double kSaveWaitMs = 10;                      // sleep while the score file is saved
constexpr const char* kCanvas = "#screen";

double originMs = 0;                 // page clock at machine time 0 (moved on lag drops and quits)
std::uint64_t lastYieldNs = 0;       // wall time the page last had its turn
std::uint64_t lastPresentCheckNs = 0;
bool framePending = false;           // an animation frame is requested
bool redraw = true;                  // draw even if frame and DAC are unchanged
bool waitingForKey = false;

std::array<std::uint8_t, machine::kFrameSize> shownFrame{};
std::array<std::uint8_t, 768> shownDac{};
std::array<std::uint32_t, machine::kFrameSize> picture{};  // the frame through the DAC, RGBA

std::uint64_t WallNs() {
  const double ns = (emscripten_get_now() - originMs) * 1e6;
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

void Yield(double ms) {
  vaskaro_web_sleep(ms);
  lastYieldNs = WallNs();
}

bool FrameChanged() {
  return redraw || std::memcmp(machine::DacTable(), shownDac.data(), shownDac.size()) != 0 ||
         std::memcmp(machine::Frame(), shownFrame.data(), shownFrame.size()) != 0;
}

EM_BOOL OnAnimationFrame(double, void*) {
  framePending = false;
  if (machine::VideoMode() != machine::kMode13h) return EM_FALSE;
  DrawFrame(machine::Frame(), machine::DacTable());
  std::memcpy(shownFrame.data(), machine::Frame(), shownFrame.size());
  std::memcpy(shownDac.data(), machine::DacTable(), shownDac.size());
  redraw = false;
  return EM_FALSE;
}

// Asks for an animation frame when the picture changed since it was last drawn.
void CheckPresent(std::uint64_t wall, bool now) {
  if (machine::VideoMode() != machine::kMode13h || framePending) return;
  if (!now && wall - lastPresentCheckNs < kPresentIntervalNs) return;
  lastPresentCheckNs = wall;
  if (!FrameChanged()) return;
  framePending = true;
  emscripten_request_animation_frame(OnAnimationFrame, nullptr);
}

EM_BOOL OnKeyDown(int, const EmscriptenKeyboardEvent* e, void*) {
  PageKey key;
  key.key = e->key;
  key.ctrl = e->ctrlKey != 0;
  key.shift = e->shiftKey != 0;
  key.alt = e->altKey != 0;
  key.meta = e->metaKey != 0;
  const PageKeyResult r = TranslatePageKey(key);
  if (r.hasKey && !machine::QuitRequested()) {
    replay::PushKey(r.code.character, r.code.scan);  // a full buffer drops the key
    vaskaro_web_wake();
  }
  return r.keepDefault ? EM_FALSE : EM_TRUE;
}

EM_BOOL OnResize(int, const EmscriptenUiEvent*, void*) {
  redraw = true;
  vaskaro_web_wake();
  return EM_FALSE;
}

// Machine time on the page's clock: the page has its turn while the machine leads; a large
// lag is dropped; once the program is asked to end it runs free, so its fade-out is at once.
void Sync() {
  std::uint64_t wall = WallNs();
  CheckPresent(wall, false);
  const std::uint64_t machineNs = machine::MachineTimeNs();
  if (machine::QuitRequested()) {
    if (machineNs > wall) originMs -= static_cast<double>(machineNs - wall) / 1e6;
  } else if (machineNs > wall) {
    while (machineNs > wall && !machine::QuitRequested()) {
      Yield(static_cast<double>(machineNs - wall) / 1e6);
      wall = WallNs();
      CheckPresent(wall, false);
    }
  } else {
    if (wall > machineNs + kMaxLagNs) {
      replay::NoteLagDropped(wall - machineNs);
      originMs += static_cast<double>(wall - machineNs) / 1e6;
    }
    if (wall - lastYieldNs > kMaxRunNs) Yield(0);
  }
  machine::host::SetDeadline(machine::MachineTimeNs() + kSyncIntervalNs);
}

void OnDeadline() { Sync(); }

void OnWaitForKey() {
  waitingForKey = true;
  vaskaro_web_key_wait(machine::VideoMode() == machine::kMode13h ? 2 : 1);
  while (machine::KeysInBuffer() == 0 && !machine::QuitRequested()) {
    CheckPresent(WallNs(), true);
    Yield(kKeyWaitSliceMs);
    const std::uint64_t wall = WallNs();
    if (wall > machine::MachineTimeNs()) replay::AdvanceTo(wall);
  }
  waitingForKey = false;
  vaskaro_web_key_wait(0);
  machine::host::SetDeadline(machine::MachineTimeNs() + kSyncIntervalNs);
}

void OnModeChanged(std::uint8_t) {
  redraw = true;
  vaskaro_web_key_wait(0);
}

// The program ends: once the score file is safe in IndexedDB, with the recording whole.
void OnShutdown() {
  while (vaskaro_web_saving() != 0) vaskaro_web_sleep(kSaveWaitMs);
  replay::Finish();
  vaskaro_web_recording(kRecordingPath);
}

}  // namespace

void DrawFrame(const std::uint8_t* frame, const std::uint8_t* dac) {
  double cssW = 0, cssH = 0;
  emscripten_get_element_css_size(kCanvas, &cssW, &cssH);
  const double ratio = emscripten_get_device_pixel_ratio();
  const int w = static_cast<int>(std::lround(cssW * ratio));
  const int h = static_cast<int>(std::lround(cssH * ratio));
  int canvasW = 0, canvasH = 0;
  emscripten_get_canvas_element_size(kCanvas, &canvasW, &canvasH);
  if (w > 0 && h > 0 && (w != canvasW || h != canvasH)) {
    emscripten_set_canvas_element_size(kCanvas, w, h);
    canvasW = w;
    canvasH = h;
  }
  std::array<std::uint32_t, 256> rgba{};
  for (int i = 0; i < 256; ++i) {
    rgba[i] = 0xFF000000u | (std::uint32_t{Dac6To8(dac[i * 3 + 2])} << 16) |
              (std::uint32_t{Dac6To8(dac[i * 3 + 1])} << 8) | Dac6To8(dac[i * 3]);
  }
  for (int i = 0; i < machine::kFrameSize; ++i) picture[i] = rgba[frame[i]];
  const CanvasLayout l = ComputeCanvasLayout(canvasW, canvasH);
  const int border = (Dac6To8(dac[0]) << 16) | (Dac6To8(dac[1]) << 8) | Dac6To8(dac[2]);
  vaskaro_web_draw(picture.data(), l.scaleX, l.scaleY, l.x, l.y, l.w, l.h, border);
}

void Start() {
  machine::MachineConfig config;
  char pc[32] = {};
  vaskaro_web_pc(pc, sizeof pc);
  if (!machine::PcFromName(pc, config.pc)) config.pc = machine::kDefaultPc;
  const int asked = vaskaro_web_start_time();
  if (asked >= 0) {
    config.startHundredths = static_cast<std::uint32_t>(asked);
  } else {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    config.startHundredths = static_cast<std::uint32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 100);
  }
  machine::ResetMachine(config);
  originMs = emscripten_get_now();
  lastYieldNs = lastPresentCheckNs = 0;
  redraw = true;
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, OnKeyDown);
  emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, OnResize);
  machine::host::Install({OnDeadline, OnWaitForKey, nullptr, OnModeChanged, OnShutdown});
  machine::host::SetDeadline(kSyncIntervalNs);
}

}  // namespace hosts::web

// For the page's buttons and its tests.
extern "C" {

// A key from the page's panel (the answer to a prompt).
EMSCRIPTEN_KEEPALIVE void vaskaro_web_press(int character) {
  if (machine::QuitRequested()) return;
  const auto c = static_cast<std::uint8_t>(character);
  hosts::replay::PushKey(c, hosts::ScanCodeOf(c));
  vaskaro_web_wake();
}

// Ends the program the safe way, as closing the window does on the desktop.
EMSCRIPTEN_KEEPALIVE void vaskaro_web_quit() {
  hosts::replay::RequestQuit(0);
  vaskaro_web_wake();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* vaskaro_web_frame() { return machine::Frame(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vaskaro_web_dac() { return machine::DacTable(); }

// 1: the program waits for a key; 2: the graphics screen is on; 4: the canvas shows the
// frame as it is.
EMSCRIPTEN_KEEPALIVE int vaskaro_web_status() {
  using namespace hosts::web;
  const bool graphics = machine::VideoMode() == machine::kMode13h;
  return (waitingForKey ? 1 : 0) | (graphics ? 2 : 0) | (graphics && !framePending && !FrameChanged() ? 4 : 0);
}

}

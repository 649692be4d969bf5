// The browser host. Machine time may not lead the page's clock (performance.now()): while it
// does, the host gives the page its turn until the clock catches up, so a busy wait of the
// program costs next to no CPU. When the frame or the DAC changed, the next animation frame
// draws it on the 320 x 200 canvas, which the page scales. Keys come from the page in every
// mode; keys, quits and jumps of time reach the machine through the replay layer, which
// records the session. While the page is hidden or has lost the focus, machine time stands
// still. The score file's lock is the page's own, shared by its tabs (files.js).
#include "hosts/web/host.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "hosts/png.h"
#include "hosts/replay.h"
#include "hosts/web/keys.h"
#include "machine/clock.h"
#include "machine/files.h"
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
// Draws the part x, y, w, h of the 320 x 200 RGBA picture on the canvas; `border` (0xRRGGBB)
// is the colour around it.
void vaskaro_web_draw(const std::uint32_t* rgba, int x, int y, int w, int h, int border);
// The time of day the page asks for (the "time" parameter), in hundredths; -1 for the clock's.
int vaskaro_web_start_time();
// The program waits for a key: 1 on the text screen, 2 on the graphics screen, 0 no longer.
void vaskaro_web_key_wait(int state);
// The video BIOS set a mode.
void vaskaro_web_mode(int mode);
// The score file's lock between the page's tabs: taking it may wait and brings the file up to
// date (1: had, 0: not had within the wait); giving it back stores the file if it changed.
int vaskaro_web_take_lock(const char* name, int waitMs);
void vaskaro_web_give_lock();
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
constexpr std::uint64_t kPresentCheckNs = 1'000'000'000 / 70;  // frame checks while running
constexpr double kKeyWaitSliceMs = 100;                 // sleep while the program waits for a key
constexpr double kPausedSliceMs = 250;                  // sleep while the page is paused

double originMs = 0;                 // page clock at machine time 0 (moved on lag drops, quits, pauses)
std::uint64_t lastYieldNs = 0;       // wall time the page last had its turn
std::uint64_t lastPresentCheckNs = 0;
bool framePending = false;           // an animation frame is asked for
bool redraw = true;                  // draw even if frame and DAC are unchanged
bool waitingForKey = false;
bool paused = false;                 // the page is hidden or lost the focus: machine time stands still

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

// The part of the frame that changed since it was drawn (x0, y0 to x1, y1, exclusive): all of
// it after a change of the DAC or a redraw. Empty when nothing changed.
struct Box {
  int x0 = machine::kScreenWidth, y0 = machine::kScreenHeight, x1 = 0, y1 = 0;
};
Box ChangedBox(const std::uint8_t* frame, bool all) {
  constexpr int kW = machine::kScreenWidth;
  if (all) return {0, 0, kW, machine::kScreenHeight};
  Box b;
  for (int y = 0; y < machine::kScreenHeight; ++y) {
    const std::uint8_t* now = frame + y * kW;
    const std::uint8_t* was = shownFrame.data() + y * kW;
    if (std::memcmp(now, was, kW) == 0) continue;
    int left = 0, right = kW - 1;
    while (now[left] == was[left]) ++left;
    while (now[right] == was[right]) --right;
    b.x0 = std::min(b.x0, left);
    b.x1 = std::max(b.x1, right + 1);
    b.y0 = std::min(b.y0, y);
    b.y1 = y + 1;
  }
  return b;
}

// Draws the part `b` of a frame through its DAC on the canvas.
void DrawPart(const std::uint8_t* frame, const std::uint8_t* dac, const Box& b) {
  std::array<std::uint32_t, 256> rgba{};
  for (int i = 0; i < 256; ++i) {
    rgba[i] = 0xFF000000u | (std::uint32_t{Dac6To8(dac[i * 3 + 2])} << 16) |
              (std::uint32_t{Dac6To8(dac[i * 3 + 1])} << 8) | Dac6To8(dac[i * 3]);
  }
  for (int y = b.y0; y < b.y1; ++y) {
    const int row = y * machine::kScreenWidth;
    for (int x = b.x0; x < b.x1; ++x) picture[row + x] = rgba[frame[row + x]];
  }
  const int border = (Dac6To8(dac[0]) << 16) | (Dac6To8(dac[1]) << 8) | Dac6To8(dac[2]);
  vaskaro_web_draw(picture.data(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, border);
}

// Draws what changed: the page's compositor then has only that part of the canvas to redo.
EM_BOOL OnAnimationFrame(double, void*) {
  framePending = false;
  if (machine::VideoMode() != machine::kMode13h) return EM_FALSE;
  const std::uint8_t* frame = machine::Frame();
  const std::uint8_t* dac = machine::DacTable();
  const Box b = ChangedBox(frame, redraw || std::memcmp(dac, shownDac.data(), shownDac.size()) != 0);
  if (b.x1 <= b.x0) return EM_FALSE;
  DrawPart(frame, dac, b);
  for (int y = b.y0; y < b.y1; ++y) {
    const int row = y * machine::kScreenWidth + b.x0;
    std::memcpy(shownFrame.data() + row, frame + row, static_cast<std::size_t>(b.x1 - b.x0));
  }
  std::memcpy(shownDac.data(), dac, shownDac.size());
  redraw = false;
  return EM_FALSE;
}

// Asks for an animation frame once the frame or the DAC changed: checked at most every
// kPresentCheckNs while the program runs, at once when it starts to wait for a key. An
// animation frame asked for all the time would keep the page's timers, and so the machine,
// waiting behind the browser's drawing.
void RequestFrame(bool now) {
  if (machine::VideoMode() != machine::kMode13h || framePending) return;
  const std::uint64_t wall = WallNs();
  if (!now && wall - lastPresentCheckNs < kPresentCheckNs) return;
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

// While the page is paused, machine time stands still: the host sleeps, and moves its clock's
// origin on by the time that passed, so the program sees no gap.
void HoldWhilePaused() {
  if (!paused) return;
  const double start = emscripten_get_now();
  while (paused && !machine::QuitRequested()) vaskaro_web_sleep(kPausedSliceMs);
  originMs += emscripten_get_now() - start;
  lastYieldNs = WallNs();
}

// Machine time on the page's clock: the page has its turn while the machine leads; a large
// lag is dropped; once the program is asked to end it runs free, so its fade-out is at once.
void Sync() {
  HoldWhilePaused();
  RequestFrame(false);
  std::uint64_t wall = WallNs();
  const std::uint64_t machineNs = machine::MachineTimeNs();
  if (machine::QuitRequested()) {
    if (machineNs > wall) originMs -= static_cast<double>(machineNs - wall) / 1e6;
  } else if (machineNs > wall) {
    while (machineNs > wall && !machine::QuitRequested()) {
      Yield(static_cast<double>(machineNs - wall) / 1e6);
      HoldWhilePaused();
      wall = WallNs();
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
  RequestFrame(true);
  while (machine::KeysInBuffer() == 0 && !machine::QuitRequested()) {
    Yield(kKeyWaitSliceMs);
    HoldWhilePaused();
    const std::uint64_t wall = WallNs();
    if (wall > machine::MachineTimeNs()) replay::AdvanceTo(wall);
  }
  waitingForKey = false;
  vaskaro_web_key_wait(0);
  machine::host::SetDeadline(machine::MachineTimeNs() + kSyncIntervalNs);
}

void OnModeChanged(std::uint8_t mode) {
  redraw = true;
  vaskaro_web_key_wait(0);
  vaskaro_web_mode(mode);
}

bool TakeFileLock(std::string_view name) {
  return vaskaro_web_take_lock(std::string(name).c_str(), machine::kLockWaitMs) != 0;
}

void GiveFileLock() { vaskaro_web_give_lock(); }

// The program ends, with the recording whole.
void OnShutdown() {
  replay::Finish();
  vaskaro_web_recording(kRecordingPath);
}

}  // namespace

void DrawFrame(const std::uint8_t* frame, const std::uint8_t* dac) {
  DrawPart(frame, dac, {0, 0, machine::kScreenWidth, machine::kScreenHeight});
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
  machine::host::Install({OnDeadline, OnWaitForKey, nullptr, OnModeChanged, OnShutdown});
  machine::SetHostFileLock({TakeFileLock, GiveFileLock});
  machine::host::SetDeadline(kSyncIntervalNs);
}

}  // namespace hosts::web

// For the page's controls and its tests.
extern "C" {

// A key from the page's panel (the answer to a prompt).
EMSCRIPTEN_KEEPALIVE void vaskaro_web_press(int character) {
  if (machine::QuitRequested()) return;
  const auto c = static_cast<std::uint8_t>(character);
  hosts::replay::PushKey(c, hosts::ScanCodeOf(c));
  vaskaro_web_wake();
}

// A key of the page's touch controls or its name field, by the name a keyboard event gives it
// ("ArrowUp", "Enter", "Backspace", or the character typed), translated as the keyboard's are.
EMSCRIPTEN_KEEPALIVE void vaskaro_web_key(const char* name) {
  hosts::web::PageKey key;
  key.key = name;
  const hosts::web::PageKeyResult r = hosts::web::TranslatePageKey(key);
  if (!r.hasKey || machine::QuitRequested()) return;
  hosts::replay::PushKey(r.code.character, r.code.scan);
  vaskaro_web_wake();
}

// Ends the program the safe way, as closing the window does on the desktop.
EMSCRIPTEN_KEEPALIVE void vaskaro_web_quit() {
  hosts::replay::RequestQuit(0);
  vaskaro_web_wake();
}

// Holds machine time still (1) or lets it go on (0), as the desktop window does on a focus loss.
EMSCRIPTEN_KEEPALIVE void vaskaro_web_pause(int on) {
  hosts::web::paused = on != 0;
  vaskaro_web_wake();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* vaskaro_web_frame() { return machine::Frame(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vaskaro_web_dac() { return machine::DacTable(); }
EMSCRIPTEN_KEEPALIVE double vaskaro_web_machine_ms() { return static_cast<double>(machine::MachineTimeNs()) / 1e6; }

// 1: the program waits for a key; 2: the graphics screen is on; 4: the canvas shows the
// frame as it is.
EMSCRIPTEN_KEEPALIVE int vaskaro_web_status() {
  using namespace hosts::web;
  const bool graphics = machine::VideoMode() == machine::kMode13h;
  return (waitingForKey ? 1 : 0) | (graphics ? 2 : 0) | (graphics && !framePending && !FrameChanged() ? 4 : 0);
}

}

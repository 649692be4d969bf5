// A recording played back on the page in real time, as the desktop's window does: the player
// drives the machine on its virtual clock; this shows the frame of every retrace on the canvas
// and keeps machine time on the page's clock. Space pauses, the right arrow switches between
// 1x and 4x; these keys never reach the machine.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdint>
#include <cstring>

#include "hosts/replay.h"
#include "hosts/textscreen.h"
#include "hosts/web/host.h"
#include "machine/vga.h"

extern "C" {
void vaskaro_web_sleep(double ms);
void vaskaro_web_wake();
}

namespace hosts::web {
namespace {

constexpr double kMaxLagMs = 50;     // a larger lag is dropped, not caught up
constexpr double kPausedSliceMs = 100;
constexpr int kFastSpeed = 4;
constexpr double kDrawIntervalMs = 1000.0 / 70 - 1;  // at 4x, draw no faster than a display shows

double anchorWallMs = 0;   // page clock at machine time anchorNs
std::uint64_t anchorNs = 0;
std::uint64_t lastNs = 0;  // machine time of the last frame
int speed = 1;
bool paused = false;
double lastDrawMs = -1e9;

void Reanchor() {
  anchorWallMs = emscripten_get_now();
  anchorNs = lastNs;
}

EM_BOOL OnKeyDown(int, const EmscriptenKeyboardEvent* e, void*) {
  if (std::strcmp(e->key, " ") == 0) {
    if (!e->repeat) paused = !paused;
  } else if (std::strcmp(e->key, "ArrowRight") == 0) {
    if (!e->repeat) speed = speed == 1 ? kFastSpeed : 1;
  } else {
    return EM_FALSE;
  }
  Reanchor();
  vaskaro_web_wake();
  return EM_TRUE;
}

// The page shows the graphics screen on the canvas; the text screen's lines are the panel's.
bool OnCanvas(const Picture& p) { return p.width == machine::kScreenWidth && p.height == machine::kScreenHeight; }

void Frame(const Picture& picture, std::uint64_t machineNs) {
  lastNs = machineNs;
  const std::uint8_t* frame = picture.pixels;
  const std::uint8_t* dac = picture.dac;
  const bool shown = OnCanvas(picture);
  if (paused) {
    if (shown) DrawFrame(frame, dac);
    while (paused) vaskaro_web_sleep(kPausedSliceMs);
  }
  while (true) {
    const double due = anchorWallMs + static_cast<double>(machineNs - anchorNs) / 1e6 / speed;
    const double now = emscripten_get_now();
    if (now >= due) {
      if (now - due > kMaxLagMs) Reanchor();
      break;
    }
    vaskaro_web_sleep(due - now);
  }
  const double now = emscripten_get_now();
  if (shown && now - lastDrawMs >= kDrawIntervalMs) {
    DrawFrame(frame, dac);
    lastDrawMs = now;
  }
}

// The rest of a key wait was skipped: the clock goes on from there.
void Jumped(std::uint64_t toNs) {
  lastNs = toNs;
  Reanchor();
}

}  // namespace

void StartPlayback() {
  speed = 1;
  paused = false;
  lastNs = 0;
  Reanchor();
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, OnKeyDown);
  replay::StartPlaybackFromEnvironment({nullptr, Frame, Jumped, nullptr});
}

}  // namespace hosts::web

// For the recording page's tests: the machine time of the frame shown, and 1 while paused
// plus 2 at 4x.
extern "C" {
EMSCRIPTEN_KEEPALIVE double vaskaro_web_replay_time() { return static_cast<double>(hosts::web::lastNs); }
EMSCRIPTEN_KEEPALIVE int vaskaro_web_replay_state() {
  return (hosts::web::paused ? 1 : 0) | (hosts::web::speed == hosts::web::kFastSpeed ? 2 : 0);
}
}

#include "hosts/sdl/sync.h"

#include <algorithm>
#include <deque>

#include "hosts/replay.h"
#include "machine/clock.h"
#include "machine/host.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/runtime.h"
#include "machine/vga.h"

namespace hosts::sdl::sync {
namespace {

// A key from outside, waiting for the machine time it came at.
struct Arrival {
  std::uint64_t at;
  std::uint8_t character;
  std::uint8_t scan;
};

// The most machine time can pass a deadline by: the deadline is seen after the bus cycle that
// reaches it.
constexpr std::uint64_t kOvershootNs = machine::kBusCycleNs;
// How far the program may run ahead of the wall clock after a key wait: an answer that ends
// in the next key wait (the menu's) is shown at once, as the key wait shows the frame.
constexpr std::uint64_t kAnswerLeadNs = 1'000'000;

Outside outside{};
std::uint64_t originNs = 0;         // wall time of machine time 0, moved on by dropped lags and pauses
std::uint64_t burstEndNs = 0;       // the machine runs up to here before the host looks at the wall clock
std::deque<Arrival> arrivals;       // keys not yet in the type-ahead buffer, in the order they came
std::uint64_t keyTestsAtWait = 0;   // the program's key tests when its last key wait ended
bool paused = false;                // the focus pause holds machine time

std::uint64_t WallNs() { return outside.now() - originNs; }

// The refresh moment at or before `machineNs`; 0 before the first.
std::uint64_t RefreshAtOrBefore(std::uint64_t machineNs) {
  if (machineNs < replay::kSampleOffsetNs) return 0;
  const std::uint64_t k = (machineNs - replay::kSampleOffsetNs) / machine::kRefreshPeriodNs;
  return replay::kSampleOffsetNs + k * machine::kRefreshPeriodNs;
}

// The program has tested the keyboard since its last key wait: it runs and takes keys as they
// come, as a game does, and the user's absence would cost it. A fade, or the end of the program
// after a key, tests none.
bool TakesKeysAsTheyCome() { return machine::Counters().keyTests != keyTestsAtWait; }

void Deliver() {
  const std::uint64_t now = machine::MachineTimeNs();
  while (!arrivals.empty() && arrivals.front().at <= now) {
    replay::PushKey(arrivals.front().character, arrivals.front().scan);  // a full buffer drops it
    arrivals.pop_front();
  }
}

void Rearm() {
  std::uint64_t at = burstEndNs;
  if (!arrivals.empty()) at = std::min(at, arrivals.front().at);
  machine::host::SetDeadline(at);
}

void DropLag(std::uint64_t lagNs) {
  originNs += lagNs;
  replay::NoteLagDropped(lagNs);
}

// The focus pause: machine time stands still while the user is away, and the wall clock's
// origin moves on with the time that passes, so the program sees no gap.
void Hold() {
  paused = true;
  outside.paused(true);
  std::uint64_t held = 0;
  std::uint64_t last = outside.now();
  while (outside.away() && !machine::QuitRequested()) {
    outside.present();
    outside.wait(kForever, false);
    const std::uint64_t now = outside.now();
    originNs += now - last;
    held += now - last;
    last = now;
  }
  if (held > 0) replay::NoteLagDropped(held);
  paused = false;
  outside.paused(false);
}

// Sleeps until the wall clock reaches machine time `target`, handling what comes meanwhile
// (at least once, so that a host that is behind still hears the outside world).
void WaitForWall(std::uint64_t target) {
  bool waited = false;
  while (!machine::QuitRequested()) {
    const std::uint64_t machineNs = machine::MachineTimeNs();
    const std::uint64_t wall = WallNs();
    if (wall > machineNs + kMaxLagNs) {
      DropLag(wall - machineNs);
    } else if (outside.away() && TakesKeysAsTheyCome()) {
      Hold();
    } else if (wall >= target && waited) {
      return;
    } else {
      outside.wait(originNs + target, false);
      waited = true;
    }
  }
}

// A burst has reached its end: the frame is shown, and the next burst runs once the wall clock
// has reached the next refresh moment, up to the latest one it has reached.
void EndBurst() {
  outside.present();
  const std::uint64_t next = RefreshAfter(machine::MachineTimeNs());
  WaitForWall(next + kOvershootNs);
  burstEndNs = std::max(next, RefreshAtOrBefore(WallNs() - kOvershootNs));
}

}  // namespace

std::uint64_t RefreshAfter(std::uint64_t machineNs) {
  if (machineNs < replay::kSampleOffsetNs) return replay::kSampleOffsetNs;
  return RefreshAtOrBefore(machineNs) + machine::kRefreshPeriodNs;
}

void Start(const Outside& o) {
  outside = o;
  originNs = outside.now();
  burstEndNs = 0;
  arrivals.clear();
  keyTestsAtWait = machine::Counters().keyTests;
  paused = false;
  Rearm();
}

void OnDeadline() {
  // Once the program is asked to end, it runs to its end at once: the fade-out goes unseen.
  if (machine::QuitRequested()) {
    machine::host::SetDeadline(machine::host::kNever);
    return;
  }
  Deliver();
  if (machine::MachineTimeNs() >= burstEndNs) EndBurst();
  Rearm();
}

void OnWaitForKey() {
  machine::host::SetDeadline(machine::host::kNever);  // the moves of time below are the wait's own
  // The wait begins where the wall clock stands (the recording has what came before it whole).
  replay::AdvanceTo(WallNs());
  while (machine::KeysInBuffer() == 0 && !machine::QuitRequested()) {
    if (!arrivals.empty()) {
      replay::AdvanceTo(arrivals.front().at);
      Deliver();
      continue;
    }
    outside.present();
    outside.wait(kForever, true);
  }
  keyTestsAtWait = machine::Counters().keyTests;
  burstEndNs = machine::MachineTimeNs() + kAnswerLeadNs;
  Rearm();
}

void Key(std::uint8_t character, std::uint8_t scan) {
  const std::uint64_t now = machine::MachineTimeNs();
  arrivals.push_back({paused ? now : std::max(now, WallNs()), character, scan});
}

bool Paused() { return paused; }

std::int64_t OffsetNs() {
  return static_cast<std::int64_t>(machine::MachineTimeNs()) - static_cast<std::int64_t>(WallNs());
}

}  // namespace hosts::sdl::sync

// Machine time on the wall clock, for a host that shows the frame on a display of its own.
//
// While the program runs, the machine runs in bursts: once the wall clock has reached the next
// refresh moment (70.086 Hz, at the end of each vertical blanking, where a recording's video
// samples the frame too), the machine runs up to that moment, the host shows the frame, and
// then sleeps until the next one. So machine time does not lead the wall clock (but for the
// answer to a key, below), meets it at every refresh moment and trails it by at most one
// refresh period in between, which nothing outside the machine can tell: a key enters the machine at the machine time of its arrival on the wall
// clock, and the display shows the frame of each refresh moment. Only input wakes the host
// between refresh moments.
//
// While the program waits for a key, machine time moves to the wall clock as the wait begins,
// stands there until a key comes, then moves on to the moment it came; the frame is shown as the wait begins. The program's answer
// to the key may run up to a millisecond ahead of the wall clock, so that an answer that ends
// in the next key wait (a menu's) shows at once. A lag of the wall clock (the host was stopped, or a present
// blocked) is caught up in the next burst; a lag over kMaxLagNs is dropped instead, and
// recorded. The focus pause holds machine time still while the program runs and takes keys as
// they come (a game); it is recorded the same way, as wall time that machine time let go.
//
// Nothing here needs SDL: the host hands in its wall clock and its wait, a test a fake of both.
#pragma once

#include <cstdint>

namespace hosts::sdl::sync {

inline constexpr std::uint64_t kForever = ~std::uint64_t{0};
inline constexpr std::uint64_t kMaxLagNs = 50'000'000;  // a longer lag is dropped, not caught up

// What the clock sync needs from the host.
struct Outside {
  // The wall clock: monotonic, in ns.
  std::uint64_t (*now)();
  // Sleeps until wall time `untilNs` (kForever: no limit), or less when something comes from
  // outside (input, a window event, a signal), and handles what came: keys go to Key(), a
  // request to end to replay::RequestQuit. `keyWait`: the program waits for a key.
  void (*wait)(std::uint64_t untilNs, bool keyWait);
  // Shows the frame as it stands now, if it changed since it was last shown.
  void (*present)();
  // Whether the user has gone from the program (the window lost the focus, the pause is on).
  bool (*away)();
  // The focus pause began (true) or ended.
  void (*paused)(bool on);
};

// Machine time 0 is now on the wall clock. Called after the machine's reset; the host installs
// OnDeadline and OnWaitForKey as the machine's operations.
void Start(const Outside& outside);
// The machine's deadline operation and its key wait.
void OnDeadline();
void OnWaitForKey();

// A key that came from outside just now: it enters the type-ahead buffer at the machine time
// of this moment.
void Key(std::uint8_t character, std::uint8_t scan);

// Whether the focus pause holds machine time now.
bool Paused();
// Machine time minus the wall clock (ns): positive only in the millisecond after a key wait.
// For measurements.
std::int64_t OffsetNs();

// The refresh moments, in machine time: the first after `machineNs`.
std::uint64_t RefreshAfter(std::uint64_t machineNs);

}  // namespace hosts::sdl::sync

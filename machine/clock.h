// The machine clock: one 64-bit machine time in nanoseconds drives every timed device.
#pragma once

#include <cstdint>

namespace machine {

// Every device access (a port or BIOS data-area access, a key test) costs one bus cycle.
// Writes and reads of the video frame cost nothing.
inline constexpr std::uint64_t kBusCycleNs = 1000;

// Counters of device activity, for tests and benchmarks.
struct MachineCounters {
  std::uint64_t busCycles = 0;
  std::uint64_t tickReads = 0;  // reads of the tick count's bytes
  std::uint64_t keyTests = 0;   // key-waiting tests (KeyPressed)
  std::uint64_t timeSliceReleases = 0;
  std::uint64_t interruptMasks = 0;
};

namespace clock_state {

// The clock's state, in the header only so that a bus cycle compiles to an add and a compare
// in every device access; only clock.cpp and the inline functions below touch it.
struct ClockState {
  std::uint64_t machineNs = 0;                       // machine time (ns)
  std::uint64_t deadlineNs = ~std::uint64_t{0};      // when the host's deadline handler runs next
  MachineCounters counters;                          // device activity
};
inline ClockState state;

// Runs the host's deadline handler (machine time has reached the deadline).
void RunDeadline();

}  // namespace clock_state

// Machine time since the machine started (ns).
inline std::uint64_t MachineTimeNs() { return clock_state::state.machineNs; }

// Charges one bus cycle. Called by every device access.
inline void BusCycle() {
  clock_state::ClockState& s = clock_state::state;
  s.machineNs += kBusCycleNs;
  ++s.counters.busCycles;
  if (s.machineNs >= s.deadlineNs) [[unlikely]] clock_state::RunDeadline();
}

// Device activity since the machine was reset.
inline MachineCounters& Counters() { return clock_state::state.counters; }

}  // namespace machine

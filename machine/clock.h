// The machine clock: one 64-bit machine time in nanoseconds drives every timed device.
#pragma once

#include <cstdint>

namespace machine {

// Every device access (a port or BIOS data-area access, a key test) costs one bus cycle.
// Writes and reads of the video frame cost nothing.
inline constexpr std::uint64_t kBusCycleNs = 1000;

// Machine time since the machine started (ns).
std::uint64_t MachineTimeNs();

// Charges one bus cycle. Called by every device access.
void BusCycle();

}  // namespace machine

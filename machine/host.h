// What the devices ask of the host that drives the machine: the interface every host implements.
#pragma once

#include <cstdint>

namespace machine::host {

struct Ops {
  // Machine time has reached the deadline last set with SetDeadline.
  void (*deadline)();
  // The program waits for a key and the buffer is empty: return once a key is in the buffer
  // or a quit has been requested.
  void (*waitForKey)();
  // The program has taken a key from the buffer.
  void (*keyRead)();
  // The video BIOS has set a mode.
  void (*modeChanged)(std::uint8_t mode);
  // The program ends.
  void (*shutdown)();
};

void Install(const Ops& ops);
const Ops& Current();

inline constexpr std::uint64_t kNever = ~std::uint64_t{0};
// The host's deadline handler runs when machine time reaches this moment.
void SetDeadline(std::uint64_t machineNs);
// Moves machine time forward to the given moment (never back).
void AdvanceTo(std::uint64_t machineNs);

// Asks the program to end the safe way. Status 0 for the user's request; a non-zero status
// (such as the input-ended status) becomes the exit status of an otherwise ordinary end.
void RequestQuit(int status);
int QuitStatus();
// The status the program ends with, from the moment Halt begins (-1 before): for the host's
// shutdown.
int ExitStatus();

}  // namespace machine::host

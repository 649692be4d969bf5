// Setting up the emulated PC: used by the hosts and by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/heap.h"

namespace machine {

struct MachineConfig {
  std::uint32_t heapSize = kDefaultHeapSize;
  bool cpu286 = false;           // an 80286 instead of an 80386
  bool timeSliceService = true;  // INT 2Fh AX=1680h supported
  std::uint32_t startHundredths = 12u * 3600u * 100u;  // time of day at machine time 0
  Pc pc = Pc::kUnlimited;        // what the program's work costs (machine/clock.h)
};

// A fresh machine: machine time 0, text mode, empty keyboard, a new heap, files closed.
void ResetMachine(const MachineConfig& config);
const MachineConfig& CurrentMachineConfig();

// Test side: the command line that ParamCount and ParamStr report.
void SetCommandLine(const std::vector<std::string>& arguments);

// Machine time during which a released time slice is given to other programs.
inline constexpr std::uint64_t kTimeSliceNs = 1'000'000;

// Counters of device activity, for tests and benchmarks: MachineCounters and Counters() in
// machine/clock.h.

}  // namespace machine

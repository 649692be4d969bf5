#include "machine/machine.h"

namespace machine {

// Reset steps of the devices, each beside its device.
void ResetClock(Pc pc);
void ResetVga();
void ResetBios(std::uint32_t startHundredths);
void ResetKeyboard();
void ResetConsole();
void ResetFiles();
void ResetHeap(std::uint32_t size);

namespace {
MachineConfig current;  // configuration of the running machine
}

void ResetMachine(const MachineConfig& config) {
  current = config;
  ResetClock(config.pc);
  ResetVga();
  ResetBios(config.startHundredths);
  ResetKeyboard();
  ResetConsole();
  ResetFiles();
  ResetHeap(config.heapSize);
}

const MachineConfig& CurrentMachineConfig() { return current; }

}  // namespace machine

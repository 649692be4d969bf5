// Pacer: a millisecond delay calibrated against the BIOS timer tick, which hands long
// waits back to a multitasking host.
#pragma once

#include <cstdint>

namespace pacer {

// Runs once at program start: the processor test that sets CpuClass.
void InitPacer();
// Returns when the given number of milliseconds has passed. The first call calibrates.
void DelayMs(std::uint16_t ms);

// The unit's state, for tests.
std::uint8_t CpuClass();
std::uint32_t LoopsPerMs();
// Back to the state at load: CpuClass 0, not calibrated.
void ResetPacer();

}  // namespace pacer

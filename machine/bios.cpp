#include "machine/bios.h"

#include "machine/clock.h"
#include "machine/host.h"
#include "machine/machine.h"

namespace machine {
namespace {

constexpr std::uint16_t kSettableFlags386 = 0x7000;  // IOPL and NT can be set in real mode
constexpr std::uint8_t kServiceMissingAl = 0x80;     // INT 2Fh leaves AL as it was

std::uint16_t flags = 0x0002;  // bit 1 always reads as 1
std::uint32_t startTicks = 0;  // tick count at machine time 0

constexpr std::uint64_t kNsPerSecond = 1'000'000'000u;

// Ticks since machine time 0: timer input cycles, split by whole seconds so nothing overflows.
std::uint64_t TicksAt(std::uint64_t ns) {
  const std::uint64_t cycles = ns / kNsPerSecond * kPitHz + ns % kNsPerSecond * kPitHz / kNsPerSecond;
  return cycles / kTickDivisor;
}

}  // namespace

namespace bios_state {

void NextTick(std::uint64_t ns) {
  const std::uint64_t ticks = TicksAt(ns);  // since machine time 0
  // First moment of the next tick: an estimate from its cycle count, then made exact.
  const std::uint64_t cycles = (ticks + 1) * kTickDivisor;
  nextTickNs = cycles / kPitHz * kNsPerSecond + (cycles % kPitHz * kNsPerSecond + kPitHz - 1) / kPitHz;
  while (TicksAt(nextTickNs) <= ticks) ++nextTickNs;
  while (nextTickNs > 0 && TicksAt(nextTickNs - 1) > ticks) --nextTickNs;
  cachedCount = static_cast<std::uint32_t>((startTicks + ticks) % kTicksPerDay);
}

}  // namespace bios_state

using bios_state::TickCount;

std::uint32_t ReadBiosDword(std::uint16_t offset) {
  BusCycle();
  if (offset == kTickCountOffset) {
    ++Counters().tickReads;
    return TickCount();
  }
  if (offset == kFirstSerialPortOffset) return 0x02F803F8;  // COM1 and COM2
  return 0;
}

std::uint16_t ReadFlags() { return flags; }

void WriteFlags(std::uint16_t value) {
  const std::uint16_t settableHigh = CurrentMachineConfig().cpu286 ? 0 : kSettableFlags386;
  flags = static_cast<std::uint16_t>((value & 0x0FFF & ~0x0002) | 0x0002 | (value & settableHigh));
}

std::uint8_t ReleaseTimeSlice() {
  BusCycle();
  ++Counters().timeSliceReleases;
  if (!CurrentMachineConfig().timeSliceService) return kServiceMissingAl;
  host::AdvanceTo(MachineTimeNs() + kTimeSliceNs);
  return 0;
}

// DOS counts a day as kTicksPerDay ticks: its clock and the tick count convert by that ratio.
constexpr std::uint64_t kHundredthsPerDay = 24u * 3600u * 100u;

// Resets the BIOS part of the machine (called by ResetMachine).
void ResetBios(std::uint32_t startHundredths) {
  flags = 0x0002;
  bios_state::cachedCount = 0;
  bios_state::nextTickNs = 0;
  const std::uint64_t h = startHundredths % kHundredthsPerDay;
  startTicks = static_cast<std::uint32_t>((h * kTicksPerDay + kHundredthsPerDay / 2) / kHundredthsPerDay);
  startTicks %= kTicksPerDay;
}

// Hundredths of a second since midnight for a tick count, as DOS derives its clock.
std::uint32_t TicksToHundredths(std::uint32_t ticks) {
  return static_cast<std::uint32_t>(std::uint64_t{ticks} * kHundredthsPerDay / kTicksPerDay);
}

}  // namespace machine

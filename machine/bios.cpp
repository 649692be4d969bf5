#include "machine/bios.h"

#include <algorithm>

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

// The first moment of tick `ticks` since machine time 0: an estimate from its cycle count,
// then made exact.
std::uint64_t TickStartNs(std::uint64_t ticks) {
  const std::uint64_t cycles = ticks * kTickDivisor;
  std::uint64_t ns = cycles / kPitHz * kNsPerSecond + (cycles % kPitHz * kNsPerSecond + kPitHz - 1) / kPitHz;
  while (TicksAt(ns) < ticks) ++ns;
  while (ns > 0 && TicksAt(ns - 1) >= ticks) --ns;
  return ns;
}

std::uint32_t CountOf(std::uint64_t ticks) { return static_cast<std::uint32_t>((startTicks + ticks) % kTicksPerDay); }

bool IsTickByte(std::uint16_t offset) { return offset >= kTickCountOffset && offset < kTickCountOffset + 4; }

std::uint8_t ByteOf(std::uint32_t count, std::uint16_t offset) {
  return static_cast<std::uint8_t>(count >> (8 * (offset - kTickCountOffset)));
}

}  // namespace

namespace bios_state {

void NextTick(std::uint64_t ns) {
  const std::uint64_t ticks = TicksAt(ns);  // since machine time 0
  nextTickNs = TickStartNs(ticks + 1);
  cachedCount = CountOf(ticks);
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

BiosPolls PollBiosByte(std::uint16_t offset, std::uint8_t reference, std::uint64_t maxReads, std::uint32_t work) {
  const bool tick = IsTickByte(offset);
  const std::uint64_t pollNs = clock_state::PollNs(work);
  BiosPolls result;
  result.value = reference;
  if (clock_state::stepwisePolls) {
    while (result.reads < maxReads && !result.changed) {
      Work(work);
      result.value = ReadBiosByte(offset);
      ++result.reads;
      result.changed = result.value != reference;
    }
    return result;
  }
  while (result.reads < maxReads) {
    // The next read, and the first read after the byte next changes; only the tick count's
    // bytes change, each at the tick that carries into it or at midnight.
    const std::uint64_t next = MachineTimeNs() + pollNs;
    std::uint64_t polls = maxReads - result.reads;
    if (tick) {
      const std::uint64_t ticks = TicksAt(next);
      const std::uint32_t count = CountOf(ticks);
      if (ByteOf(count, offset) != reference) {
        polls = 1;
      } else {
        const unsigned shift = 8 * (offset - kTickCountOffset);
        const std::uint64_t toCarry = (((std::uint64_t{count} >> shift) + 1) << shift) - count;
        const std::uint64_t changeNs = TickStartNs(ticks + std::min<std::uint64_t>(toCarry, kTicksPerDay - count));
        polls = std::min(polls, 1 + (changeNs - next + pollNs - 1) / pollNs);
      }
    } else if (bios_state::ByteNow(offset) != reference) {
      polls = 1;
    }
    const std::uint64_t ran = clock_state::RunPolls(polls, work);
    result.reads += ran;
    if (tick) Counters().tickReads += ran;
    result.value = bios_state::ByteNow(offset);
    if (result.value != reference) {
      result.changed = true;
      return result;
    }
  }
  return result;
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

#include "pacer/pacer.h"

#include "machine/bios.h"

namespace pacer {
namespace {

constexpr std::uint16_t kFlagsHighNibble = 0xF000;   // bits 12..15 of the flags register
constexpr std::uint32_t kCalibrationStart = 0xFFFFFFE4u;  // -28
constexpr std::uint16_t kMsPerTick = 55;
constexpr std::uint16_t kCalibrationCreditMs = 83;
constexpr std::uint16_t kYieldThresholdMs = 100;
constexpr std::uint32_t kMaxYieldTicks = 1191;       // 1191 * 55 ms still fits 16 bits
constexpr std::uint16_t kTickLowByte = machine::kTickCountOffset;
constexpr std::uint16_t kSteadyByte = machine::kFirstSerialPortOffset;

std::uint8_t cpuClass = 0;     // 2 on an 80386 or later
std::uint32_t loopsPerMs = 0;  // passes of SpinWhileSame per millisecond; 0: not calibrated

// The loops' own work as real-mode instructions, besides the byte read of each pass.
constexpr std::uint32_t kSpinPassWork = 7;     // the 32-bit decrease, its test, the compare, the jump
constexpr std::uint32_t kFreshTickWork = 3;    // the compare and the jump of the wait for a fresh tick
constexpr std::uint32_t kMillisecondWork = 8;  // the watch's compare and the count of milliseconds

// One pass: decrease the count; stop when it was 0, or when the byte differs from the
// reference. The byte is read from the BIOS data area in every pass; the passes run as one
// machine operation, the very same in the calibration and in the wait, so that a pass costs
// the same in both.
std::uint32_t SpinWhileSame(std::uint32_t count, std::uint16_t offset, std::uint8_t reference) {
  const machine::BiosPolls spin = machine::PollBiosByte(offset, reference, count, kSpinPassWork);
  const auto passes = static_cast<std::uint32_t>(spin.reads);
  // A pass that sees a change stops after its decrease; a count run down to 0 takes one more.
  return spin.changed ? count - passes : count - passes - 1;
}

// 32-bit by 16-bit division done as two 16-bit divisions, high word first.
std::uint32_t DivideBy55(std::uint32_t value) {
  const std::uint32_t high = (value >> 16) / kMsPerTick;
  const std::uint32_t remainder = (value >> 16) % kMsPerTick;
  const std::uint32_t low = ((remainder << 16) | (value & 0xFFFF)) / kMsPerTick;
  return (high << 16) | (low & 0xFFFF);
}

void Calibrate() {
  const std::uint8_t start = machine::ReadBiosByte(kTickLowByte);
  // Reads until the byte differs from that value: a tick has just begun.
  const std::uint8_t now = machine::PollBiosByte(kTickLowByte, start, ~std::uint64_t{0}, kFreshTickWork).value;
  const std::uint32_t left = SpinWhileSame(kCalibrationStart, kTickLowByte, now);
  loopsPerMs = DivideBy55(~left);
}

}  // namespace

void InitPacer() {
  const std::uint16_t flags = machine::ReadFlags();
  machine::WriteFlags(static_cast<std::uint16_t>(flags | kFlagsHighNibble));
  if ((machine::ReadFlags() & kFlagsHighNibble) != 0) cpuClass = 2;
  machine::WriteFlags(flags);
}

void DelayMs(std::uint16_t ms) {
  std::uint16_t remaining = ms;
  if (loopsPerMs == 0) {
    Calibrate();
    if (remaining <= kCalibrationCreditMs) return;
    remaining = static_cast<std::uint16_t>(remaining - kCalibrationCreditMs);
  }
  if (remaining == 0) return;
  const std::uint8_t steady = machine::ReadBiosByte(kSteadyByte);
  // The tick watch; turned off, it watches the steady byte, which never changes.
  std::uint16_t watched = cpuClass >= 2 ? kTickLowByte : kSteadyByte;
  std::uint8_t sample = machine::ReadBiosByte(watched);
  const auto watchOff = [&] {
    watched = kSteadyByte;
    sample = steady;
  };
  while (true) {
    SpinWhileSame(loopsPerMs, kSteadyByte, steady);
    machine::Work(kMillisecondWork);
    if (machine::ReadBiosByte(watched) == sample || remaining < kYieldThresholdMs) {
      if (--remaining == 0) return;
      continue;
    }
    // Yield phase: the time goes to the host, counted as 55 ms per elapsed tick.
    std::uint32_t startTicks = machine::ReadBiosDword(machine::kTickCountOffset);
    while (true) {
      if (machine::ReleaseTimeSlice() != 0) {
        watchOff();  // the host lacks the service: spin the rest
        break;
      }
      const std::uint32_t ticks = machine::ReadBiosDword(machine::kTickCountOffset);
      // After the midnight reset only the ticks since the reset count.
      const std::uint32_t elapsed = startTicks <= ticks ? ticks - startTicks : ticks;
      if (elapsed > kMaxYieldTicks) return;
      const auto elapsedMs = static_cast<std::uint16_t>(elapsed * kMsPerTick);
      if (remaining <= elapsedMs) return;
      remaining = static_cast<std::uint16_t>(remaining - elapsedMs);
      if (remaining < kYieldThresholdMs) {
        watchOff();
        break;
      }
      startTicks = ticks;
    }
  }
}

std::uint8_t CpuClass() { return cpuClass; }
std::uint32_t LoopsPerMs() { return loopsPerMs; }

void ResetPacer() {
  cpuClass = 0;
  loopsPerMs = 0;
}

}  // namespace pacer

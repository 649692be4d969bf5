#include "machine/vga.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "machine/clock.h"
#include "machine/host.h"
#include "machine/machine.h"

namespace machine {
namespace {

constexpr std::uint8_t kDacMask = 0x3F;  // the DAC holds 6 bits per component

std::array<std::uint8_t, 768> dac{};           // 256 entries of red, green, blue
std::uint8_t videoMode = kModeText80;
int dacWriteIndex = 0;   // entry the next data-port write goes to
int dacReadIndex = 0;    // entry the next data-port read comes from
int dacWritePhase = 0;   // 0 red, 1 green, 2 blue
int dacReadPhase = 0;
bool interruptsEnabled = true;

// The adapter's default palette for mode 13h: the 16 EGA colours, 16 greys, then 24 hues at
// three intensities and three saturations, then 8 black entries.
std::array<std::uint8_t, 768> DefaultPalette() {
  std::array<std::uint8_t, 768> p{};
  const std::uint8_t ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                   {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                   {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                   {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  const std::uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  const std::uint8_t levels[3][3][5] = {
      {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}},
      {{0, 7, 14, 21, 28}, {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28}},
      {{0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}}};
  // The hue wheel as level indices (red, green, blue), from blue round to blue.
  const std::uint8_t wheel[24][3] = {
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  int i = 0;
  for (const auto& c : ega) {
    for (int k = 0; k < 3; ++k) p[i * 3 + k] = c[k];
    ++i;
  }
  for (std::uint8_t g : grey) {
    for (int k = 0; k < 3; ++k) p[i * 3 + k] = g;
    ++i;
  }
  for (const auto& intensity : levels) {
    for (const auto& saturation : intensity) {
      for (const auto& hue : wheel) {
        for (int k = 0; k < 3; ++k) p[i * 3 + k] = saturation[hue[k]];
        ++i;
      }
    }
  }
  return p;  // entries 248..255 stay black
}

// The status register at machine time ns, and the first moment after ns at which it changes:
// the end of the pulse, or the start of the next period.
std::uint8_t StatusAt(std::uint64_t ns) { return ns % kRefreshPeriodNs < kRetracePulseNs ? kRetraceBit : 0; }
std::uint64_t NextStatusChange(std::uint64_t ns) {
  const std::uint64_t start = ns - ns % kRefreshPeriodNs;
  return ns - start < kRetracePulseNs ? start + kRetracePulseNs : start + kRefreshPeriodNs;
}

}  // namespace

void SetVideoMode(std::uint8_t mode) {
  BusCycle();
  videoMode = mode;
  if (mode == kMode13h) {
    vga_state::frame.fill(Pixel{0});
    dac = DefaultPalette();
  }
  dacWriteIndex = dacReadIndex = 0;
  dacWritePhase = dacReadPhase = 0;
  if (host::Current().modeChanged != nullptr) host::Current().modeChanged(mode);
}

std::uint8_t VideoMode() { return videoMode; }

void VideoCopy(int offset, const std::uint8_t* from, int bytes) {
  std::memcpy(Frame() + offset, from, static_cast<std::size_t>(bytes));
  VideoAccesses(VideoBlockAccesses(static_cast<std::uint64_t>(bytes)));
}

void VideoFill(int offset, std::uint8_t value, int bytes) {
  std::memset(Frame() + offset, value, static_cast<std::size_t>(bytes));
  VideoAccesses(VideoBlockAccesses(static_cast<std::uint64_t>(bytes)));
}

std::uint64_t PollStatusWhile(std::uint8_t mask, std::uint8_t expected, std::uint32_t work) {
  // Reads that cannot see a change (bit 3 not asked for) run on like a hung program's.
  constexpr std::uint64_t kUnchanging = std::uint64_t{1} << 32;
  std::uint64_t reads = 0;
  if (clock_state::stepwisePolls) {
    do {
      Work(work);
      ++reads;
    } while ((InPort(kInputStatusPort) & mask) == expected);
    return reads;
  }
  const std::uint64_t pollNs = clock_state::PollNs(work);
  while (true) {
    // The next read, and the first read after the status next changes.
    const std::uint64_t next = MachineTimeNs() + pollNs;
    std::uint64_t polls = 1;
    if ((StatusAt(next) & mask) == expected) {
      polls = (mask & kRetraceBit) == 0 ? kUnchanging : 1 + (NextStatusChange(next) - next + pollNs - 1) / pollNs;
    }
    reads += clock_state::RunPolls(polls, work);
    if ((vga_state::StatusNow() & mask) != expected) return reads;
  }
}

const std::uint8_t* DacTable() { return dac.data(); }

void OutPort(std::uint16_t port, std::uint8_t value) {
  BusCycle();
  switch (port) {
    case kDacWriteIndexPort:
      dacWriteIndex = value;
      dacWritePhase = 0;
      break;
    case kDacReadIndexPort:
      dacReadIndex = value;
      dacReadPhase = 0;
      break;
    case kDacDataPort:
      dac[dacWriteIndex * 3 + dacWritePhase] = value & kDacMask;
      if (++dacWritePhase == 3) {
        dacWritePhase = 0;
        dacWriteIndex = (dacWriteIndex + 1) & 0xFF;
      }
      break;
    default:
      break;
  }
}

namespace vga_state {

std::uint8_t InPortOther(std::uint16_t port) {
  BusCycle();
  switch (port) {
    case kDacDataPort: {
      const std::uint8_t v = dac[dacReadIndex * 3 + dacReadPhase];
      if (++dacReadPhase == 3) {
        dacReadPhase = 0;
        dacReadIndex = (dacReadIndex + 1) & 0xFF;
      }
      return v;
    }
    default:
      return 0xFF;
  }
}

}  // namespace vga_state

void DisableInterrupts() {
  interruptsEnabled = false;
  ++Counters().interruptMasks;
}

void EnableInterrupts() { interruptsEnabled = true; }

bool InterruptsEnabled() { return interruptsEnabled; }

void ResetVga() {
  vga_state::frame.fill(Pixel{0});
  dac.fill(0);
  videoMode = kModeText80;
  dacWriteIndex = dacReadIndex = 0;
  dacWritePhase = dacReadPhase = 0;
  interruptsEnabled = true;
  vga_state::refreshStartNs = 0;
}

}  // namespace machine

// The VGA adapter: video modes 13h and 3, the 320 x 200 frame, the DAC ports and the
// input status register, and the processor's interrupt flag.
#pragma once

#include <array>
#include <cstdint>

#include "machine/clock.h"

namespace machine {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kFrameSize = kScreenWidth * kScreenHeight;  // bytes at A000:0000

inline constexpr std::uint8_t kModeText80 = 0x03;
inline constexpr std::uint8_t kMode13h = 0x13;

inline constexpr std::uint16_t kDacReadIndexPort = 0x3C7;
inline constexpr std::uint16_t kDacWriteIndexPort = 0x3C8;
inline constexpr std::uint16_t kDacDataPort = 0x3C9;
inline constexpr std::uint16_t kInputStatusPort = 0x3DA;
inline constexpr std::uint8_t kRetraceBit = 0x08;  // bit 3 of 3DAh: vertical retrace in progress

// 640 x 400 timing of mode 13h: 25.175 MHz / (800 x 449) = 70.086 Hz.
inline constexpr std::uint64_t kRefreshPeriodNs = 14'268'184;
// The vertical sync pulse lasts 2 of the 449 lines of a frame.
inline constexpr std::uint64_t kRetracePulseNs = kRefreshPeriodNs * 2 / 449;

// Video BIOS set-mode request (INT 10h, AH = 0). Mode 13h clears the frame to colour 0 and
// loads the adapter's default palette; mode 3 is the 80 x 25 colour text mode.
void SetVideoMode(std::uint8_t mode);
std::uint8_t VideoMode();

// A byte of the frame. A type of its own, not a character type, so that the compiler knows
// a pixel store leaves the clock alone and keeps a drawing loop's cost in registers.
enum class Pixel : std::uint8_t {};

namespace vga_state {
// The frame at A000:0000, in the header only so that a pixel write compiles to a store.
inline std::array<Pixel, kFrameSize> frame{};
// Start of the refresh period of the last status read, in the header so that a status read
// in a retrace wait compiles inline.
inline std::uint64_t refreshStartNs = 0;
std::uint8_t InPortOther(std::uint16_t port);
}  // namespace vga_state

// The visible frame: pixel (x, y) at offset y * 320 + x. A write shows at once. This is the
// host's and the tests' view of it, which costs nothing; the program reaches it through the
// video memory accesses below.
inline std::uint8_t* Frame() { return reinterpret_cast<std::uint8_t*>(vga_state::frame.data()); }

// The program's accesses to video memory, over the video card's bus: a byte read or written
// is one access, a block transfer one access per bus word (machine/clock.h).
inline void VideoWrite(int offset, std::uint8_t value) {
  vga_state::frame[offset] = static_cast<Pixel>(value);
  VideoAccesses(1);
}
// A write that happens only when `on` (a pixel inside the screen), charged by what it did;
// without a branch round the charge, a drawing loop costs the host one add a pixel.
inline void VideoWriteIf(bool on, int offset, std::uint8_t value) {
  if (on) vga_state::frame[offset] = static_cast<Pixel>(value);
  VideoAccesses(on ? 1 : 0);
}
inline std::uint8_t VideoRead(int offset) {
  VideoAccesses(1);
  return static_cast<std::uint8_t>(vga_state::frame[offset]);
}
// Copies `bytes` from memory to the frame at `offset`.
void VideoCopy(int offset, const std::uint8_t* from, int bytes);
// Fills `bytes` of the frame from `offset` with `value`.
void VideoFill(int offset, std::uint8_t value, int bytes);

// Port I/O; each access costs one bus cycle. Unknown ports read as FFh and ignore writes.
void OutPort(std::uint16_t port, std::uint8_t value);

// The status port's bit 3 is set during the pulse that opens each refresh period. Reads within
// one period need no division; machine time never goes back, so the period start only moves on.
namespace vga_state {
inline std::uint8_t StatusNow() {
  const std::uint64_t ns = MachineTimeNs();
  std::uint64_t& start = refreshStartNs;
  if (ns - start >= kRefreshPeriodNs) [[unlikely]] start = ns - ns % kRefreshPeriodNs;
  return ns - start < kRetracePulseNs ? kRetraceBit : 0;
}
}  // namespace vga_state

inline std::uint8_t InPort(std::uint16_t port) {
  if (port != kInputStatusPort) return vga_state::InPortOther(port);
  BusCycle();
  return vga_state::StatusNow();
}

// A loop that only reads the input status register while (value & mask) == `expected`, each
// read with `work` instructions of the loop's own, run in one step: machine time and the
// counters move to the read that sees the change, and the deadline runs where it falls, as if
// every read had run. Returns the reads made (at least one).
std::uint64_t PollStatusWhile(std::uint8_t mask, std::uint8_t expected, std::uint32_t work);

// CLI and STI.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

// Host side: the DAC's 256 entries of red, green, blue (6-bit values), read without cost.
const std::uint8_t* DacTable();

}  // namespace machine

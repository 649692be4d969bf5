// The BIOS: its data area at segment 0040h, the ROM font, the processor flags test and the
// host's release-time-slice service.
#pragma once

#include <cstdint>

#include "machine/clock.h"

namespace machine {

inline constexpr std::uint16_t kBiosDataSegment = 0x0040;
inline constexpr std::uint16_t kFirstSerialPortOffset = 0x0000;  // never changes during a run
inline constexpr std::uint16_t kTickCountOffset = 0x006C;        // 32-bit timer tick count

// The timer interrupt runs at 1193182 / 65536 Hz (one tick is 54.925 ms); the count is reset
// to 0 at midnight, after 1573040 ticks.
inline constexpr std::uint64_t kPitHz = 1'193'182;
inline constexpr std::uint64_t kTickDivisor = 65'536;
inline constexpr std::uint32_t kTicksPerDay = 1'573'040;

namespace bios_state {
// The tick count as of the last read and the machine time at which the next tick begins, in
// the header so that a byte read in a timing loop compiles inline; only bios.cpp and the
// inline functions below touch them.
inline std::uint32_t cachedCount = 0;  // wrapped at midnight
inline std::uint64_t nextTickNs = 0;

// Moves the cached tick on to the one current at machine time ns.
void NextTick(std::uint64_t ns);

// The tick count at the current machine time; reads within one tick need no arithmetic.
inline std::uint32_t TickCount() {
  const std::uint64_t ns = MachineTimeNs();
  if (ns >= nextTickNs) [[unlikely]] NextTick(ns);
  return cachedCount;
}
}  // namespace bios_state

namespace bios_state {
// The byte at 0040:offset at the current machine time, without a read's cost.
inline std::uint8_t ByteNow(std::uint16_t offset) {
  constexpr std::uint8_t kFirstSerialPortLow = 0xF8;  // COM1 at 03F8h
  if (offset == kFirstSerialPortOffset) return kFirstSerialPortLow;
  if (offset >= kTickCountOffset && offset < kTickCountOffset + 4) {
    return static_cast<std::uint8_t>(TickCount() >> (8 * (offset - kTickCountOffset)));
  }
  return 0;
}
}  // namespace bios_state

// Reads of the data area at 0040:offset; each is one bus cycle. The dword read is one load.
inline std::uint8_t ReadBiosByte(std::uint16_t offset) {
  BusCycle();
  if (offset >= kTickCountOffset && offset < kTickCountOffset + 4) ++Counters().tickReads;
  return bios_state::ByteNow(offset);
}
std::uint32_t ReadBiosDword(std::uint16_t offset);

// A loop that only reads the byte at 0040:offset while it equals `reference`, at most
// `maxReads` times, each read with `work` instructions of the loop's own, run in one step:
// machine time and the counters move to the read that sees the change (or the last read),
// and the deadline runs where it falls, as if every read had run.
struct BiosPolls {
  std::uint64_t reads = 0;  // reads made
  bool changed = false;     // the last read saw a value other than the reference
  std::uint8_t value = 0;   // the value the last read saw
};
BiosPolls PollBiosByte(std::uint16_t offset, std::uint8_t reference, std::uint64_t maxReads, std::uint32_t work);

// PUSHF / POPF. On an 80286 in real mode, bits 12 to 15 always read back as 0; an 80386
// lets bits 12 to 14 be set.
std::uint16_t ReadFlags();
void WriteFlags(std::uint16_t flags);

// INT 2Fh with AX = 1680h: gives up the rest of the time slice. Returns AL: 0 when the host
// supports the service, 80h (unchanged) when it does not.
std::uint8_t ReleaseTimeSlice();

// The 8 x 8 character table at F000:FA6E: 8 bytes per code, row 0 first, bit 7 leftmost.
// This machine's ROM holds all 256 codes of code page 437.
const std::uint8_t* RomFont();

// The 8 x 16 character table of text mode 3, 16 bytes per code, row 0 first, bit 7 leftmost:
// every row of the 8 x 8 table twice, so text mode's 400 lines show the same glyphs.
inline constexpr int kTextGlyphRows = 16;
const std::uint8_t* TextModeFont();

}  // namespace machine

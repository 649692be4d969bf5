/*
 * Drives the emulated VGA and interrupt flag the way a program would and checks the state that
 * results. Each test first builds a TestMachine, which starts a fresh headless machine, so nothing
 * set by one test is relied on by the next. The palette tests set an index port and then stream
 * bytes through the data port, so the order of port accesses is part of what they check.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/vga.h"
#include "test_machine.h"

namespace {

using platform::InPort;
using platform::OutPort;

TEST(Dac, WriteIndexAutoIncrementsAfterThreeComponents) {
  testing_support::TestMachine machine;
  platform::SetVideoMode(platform::kMode13h);
  OutPort(platform::kDacWriteIndexPort, 254);
  // Nine bytes make three full entries: 1 to 3 go to entry 254, 4 to 6 to 255 and 7 to 9 to entry
  // 0.
  for (int v : {1, 2, 3, 4, 5, 6, 7, 8, 9}) OutPort(platform::kDacDataPort, static_cast<std::uint8_t>(v));
  const std::uint8_t* dac = platform::DacTable();
  EXPECT_EQ(dac[254 * 3 + 0], 1);
  EXPECT_EQ(dac[254 * 3 + 2], 3);
  EXPECT_EQ(dac[255 * 3 + 0], 4);
  EXPECT_EQ(dac[255 * 3 + 2], 6);
  // The index wraps from 255 to 0.
  EXPECT_EQ(dac[0], 7);
  EXPECT_EQ(dac[2], 9);
}

TEST(Dac, ValuesAreMaskedToSixBitsAndReadBack) {
  testing_support::TestMachine machine;
  OutPort(platform::kDacWriteIndexPort, 10);
  for (int v : {0xFF, 0x40, 0x3F, 0x12, 0x34, 0x56}) OutPort(platform::kDacDataPort, static_cast<std::uint8_t>(v));
  OutPort(platform::kDacReadIndexPort, 10);
  // Only the low six bits survive: 0xFF gives 0x3F, 0x40 gives 0 and 0x56 gives 0x16.
  const std::uint8_t expected[] = {0x3F, 0x00, 0x3F, 0x12, 0x34, 0x16};
  for (std::uint8_t e : expected) EXPECT_EQ(InPort(platform::kDacDataPort), e);
}

TEST(Dac, SettingTheWriteIndexRestartsAtRed) {
  testing_support::TestMachine machine;
  OutPort(platform::kDacWriteIndexPort, 5);
  OutPort(platform::kDacDataPort, 11);
  OutPort(platform::kDacWriteIndexPort, 6);  // abandons entry 5 after its red
  OutPort(platform::kDacDataPort, 21);
  OutPort(platform::kDacDataPort, 22);
  OutPort(platform::kDacDataPort, 23);
  const std::uint8_t* dac = platform::DacTable();
  // Entry 5 starts at byte 15; its red is stored at once, without waiting for green and blue.
  EXPECT_EQ(dac[15], 11);
  EXPECT_EQ(dac[18], 21);
  EXPECT_EQ(dac[20], 23);
}

TEST(VideoMode, Mode13hClearsTheFrameAndLoadsTheDefaultPalette) {
  testing_support::TestMachine machine;
  // A nonzero pixel makes the clearing visible.
  platform::Frame()[123] = 7;
  platform::SetVideoMode(platform::kMode13h);
  EXPECT_EQ(platform::VideoMode(), platform::kMode13h);
  EXPECT_EQ(platform::Frame()[123], 0);
  const std::uint8_t* dac = platform::DacTable();
  // A few entries of the standard table: EGA blue, white, the grey ramp, a hue, black tail.
  EXPECT_EQ(dac[1 * 3 + 2], 42);
  EXPECT_EQ(dac[15 * 3 + 0], 63);
  EXPECT_EQ(dac[31 * 3 + 1], 63);
  EXPECT_EQ(dac[17 * 3 + 0], 5);
  EXPECT_EQ(dac[40 * 3 + 0], 63);  // red of the first wheel
  EXPECT_EQ(dac[40 * 3 + 1], 0);
  EXPECT_EQ(dac[255 * 3 + 0], 0);
}

TEST(Retrace, BitFollowsThe70HzFrameWithAShortPulse) {
  testing_support::TestMachine machine;
  // The first read lands 1 us into the first period: inside the pulse.
  EXPECT_NE(InPort(platform::kInputStatusPort) & platform::kRetraceBit, 0);
  // Count the retrace starts over one second of machine time.
  int starts = 0;
  // Starts true because time begins inside a pulse, which must not count as a new start.
  bool previous = true;
  std::uint64_t pulseNs = 0;
  std::uint64_t pulseStart = 0;
  // The loop ends only because the port reads move machine time on.
  while (platform::MachineTimeNs() < 1'000'000'000) {
    const bool now = (InPort(platform::kInputStatusPort) & platform::kRetraceBit) != 0;
    if (now && !previous) {
      ++starts;
      pulseStart = platform::MachineTimeNs();
    }
    // A zero pulseStart marks the opening pulse, whose start was not seen, so its length is not
    // measured.
    if (!now && previous && pulseStart != 0) pulseNs = platform::MachineTimeNs() - pulseStart;
    previous = now;
  }
  EXPECT_EQ(starts, 70);  // 70.086 Hz
  // Both edges are found by polling, hence the tolerance of 1 us.
  EXPECT_NEAR(static_cast<double>(pulseNs), static_cast<double>(platform::kRetracePulseNs), 1000.0);
}

TEST(Interrupts, MaskAndUnmask) {
  testing_support::TestMachine machine;
  EXPECT_TRUE(platform::InterruptsEnabled());
  platform::DisableInterrupts();
  EXPECT_FALSE(platform::InterruptsEnabled());
  platform::EnableInterrupts();
  EXPECT_TRUE(platform::InterruptsEnabled());
}

}  // namespace

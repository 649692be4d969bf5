#include <gtest/gtest.h>

#include "machine/clock.h"
#include "machine/host.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace {

using machine::InPort;
using machine::OutPort;

TEST(Dac, WriteIndexAutoIncrementsAfterThreeComponents) {
  testing_support::TestMachine machine;
  machine::SetVideoMode(machine::kMode13h);
  OutPort(machine::kDacWriteIndexPort, 254);
  for (int v : {1, 2, 3, 4, 5, 6, 7, 8, 9}) OutPort(machine::kDacDataPort, static_cast<std::uint8_t>(v));
  const std::uint8_t* dac = machine::DacTable();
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
  OutPort(machine::kDacWriteIndexPort, 10);
  for (int v : {0xFF, 0x40, 0x3F, 0x12, 0x34, 0x56}) OutPort(machine::kDacDataPort, static_cast<std::uint8_t>(v));
  OutPort(machine::kDacReadIndexPort, 10);
  const std::uint8_t expected[] = {0x3F, 0x00, 0x3F, 0x12, 0x34, 0x16};
  for (std::uint8_t e : expected) EXPECT_EQ(InPort(machine::kDacDataPort), e);
}

TEST(Dac, SettingTheWriteIndexRestartsAtRed) {
  testing_support::TestMachine machine;
  OutPort(machine::kDacWriteIndexPort, 5);
  OutPort(machine::kDacDataPort, 11);
  OutPort(machine::kDacWriteIndexPort, 6);  // abandons entry 5 after its red
  OutPort(machine::kDacDataPort, 21);
  OutPort(machine::kDacDataPort, 22);
  OutPort(machine::kDacDataPort, 23);
  const std::uint8_t* dac = machine::DacTable();
  EXPECT_EQ(dac[15], 11);
  EXPECT_EQ(dac[18], 21);
  EXPECT_EQ(dac[20], 23);
}

TEST(VideoMode, Mode13hClearsTheFrameAndLoadsTheDefaultPalette) {
  testing_support::TestMachine machine;
  machine::Frame()[123] = 7;
  machine::SetVideoMode(machine::kMode13h);
  EXPECT_EQ(machine::VideoMode(), machine::kMode13h);
  EXPECT_EQ(machine::Frame()[123], 0);
  const std::uint8_t* dac = machine::DacTable();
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
  EXPECT_NE(InPort(machine::kInputStatusPort) & machine::kRetraceBit, 0);
  // Count the retrace starts over one second of machine time.
  int starts = 0;
  bool previous = true;
  std::uint64_t pulseNs = 0;
  std::uint64_t pulseStart = 0;
  while (machine::MachineTimeNs() < 1'000'000'000) {
    const bool now = (InPort(machine::kInputStatusPort) & machine::kRetraceBit) != 0;
    if (now && !previous) {
      ++starts;
      pulseStart = machine::MachineTimeNs();
    }
    if (!now && previous && pulseStart != 0) pulseNs = machine::MachineTimeNs() - pulseStart;
    previous = now;
  }
  EXPECT_EQ(starts, 70);  // 70.086 Hz
  EXPECT_NEAR(static_cast<double>(pulseNs), static_cast<double>(machine::kRetracePulseNs), 1000.0);
}

TEST(Retrace, BitIsThePhaseOfMachineTimeAfterAnyJump) {
  testing_support::TestMachine machine;
  using machine::kRefreshPeriodNs;
  using machine::kRetracePulseNs;
  struct Landing {
    std::uint64_t periodsOn;  // refresh periods after the one of the last read
    std::uint64_t intoNs;     // where in that period the read lands
  };
  // Both edges of the pulse, the first and last moments of a period, hours on.
  const Landing landings[] = {{0, kRetracePulseNs - 1000}, {0, kRetracePulseNs}, {1, 0},
                              {1, kRetracePulseNs - 1},    {1, kRefreshPeriodNs - 1}, {1, 1},
                              {3, kRetracePulseNs + 1},    {1'261'000, 4321},         {2, 0}};
  for (const Landing& l : landings) {
    const std::uint64_t now = machine::MachineTimeNs();
    const std::uint64_t at = (now / kRefreshPeriodNs + l.periodsOn) * kRefreshPeriodNs + l.intoNs;
    if (at < now + machine::kBusCycleNs) continue;
    machine::host::AdvanceTo(at - machine::kBusCycleNs);  // the read's own bus cycle lands on it
    for (int read = 0; read < 3; ++read) {
      const bool bit = (InPort(machine::kInputStatusPort) & machine::kRetraceBit) != 0;
      const std::uint64_t ns = machine::MachineTimeNs();
      EXPECT_EQ(bit, ns % kRefreshPeriodNs < kRetracePulseNs) << "at " << ns << " ns";
    }
  }
}

TEST(Interrupts, MaskAndUnmask) {
  testing_support::TestMachine machine;
  EXPECT_TRUE(machine::InterruptsEnabled());
  machine::DisableInterrupts();
  EXPECT_FALSE(machine::InterruptsEnabled());
  machine::EnableInterrupts();
  EXPECT_TRUE(machine::InterruptsEnabled());
}

}  // namespace

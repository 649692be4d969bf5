/*
 * Checks the BIOS clock, the random numbers, the processor flags and the time slice call against a
 * simulated machine. A test builds a TestMachine, often with a chosen time of day, moves its time
 * on with bus cycles or AdvanceTo, and then reads through the machine functions. Those functions
 * take no machine argument, so they act on the TestMachine set up last. No real time is waited
 * for, which lets hours pass at once and makes the expected counts exact.
 */
#include <gtest/gtest.h>

#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/host.h"
#include "machine/runtime.h"
#include "test_machine.h"

namespace {

// The time of day at the start is given in hundredths of a second since midnight.
hosts::headless::HeadlessConfig At(std::uint32_t hundredths) {
  hosts::headless::HeadlessConfig config;
  config.machine.startHundredths = hundredths;
  return config;
}

// Relies on BusCycle to move machine time on. It stops at the first cycle that reaches ns, so it
// may end slightly after it.
void SpinUntil(std::uint64_t ns) {
  while (machine::MachineTimeNs() < ns) machine::BusCycle();
}

TEST(TickCount, StartsAtTheTimeOfDayAndAdvancesEvery54925Microseconds) {
  testing_support::TestMachine machine(At(0));
  EXPECT_EQ(machine::ReadBiosDword(machine::kTickCountOffset), 0u);
  // A tick lasts 65536 / 1193182 s, about 54.9254 ms. The two waits stop just before and just
  // after that, leaving room for the read's own bus cycle.
  SpinUntil(54'920'000);
  EXPECT_EQ(machine::ReadBiosDword(machine::kTickCountOffset), 0u);
  SpinUntil(54'926'000);
  EXPECT_EQ(machine::ReadBiosDword(machine::kTickCountOffset), 1u);
  SpinUntil(10'000'000'000);  // 10 s
  // 10 s / 54.9254 ms = 182.06, so 182 whole ticks.
  EXPECT_EQ(machine::ReadBiosDword(machine::kTickCountOffset), 182u);
}

TEST(TickCount, NoonIsTick786520AndBytesReadTheSameCount) {
  testing_support::TestMachine machine(At(12u * 3600u * 100u));
  const std::uint32_t ticks = machine::ReadBiosDword(machine::kTickCountOffset);
  // Noon is half of the day's 1573040 ticks.
  EXPECT_EQ(ticks, 786520u);
  std::uint32_t fromBytes = 0;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte comes first, so byte i belongs at bit 8 * i. The four reads must fall within
    // one tick to form one count.
    fromBytes |= std::uint32_t{machine::ReadBiosByte(static_cast<std::uint16_t>(machine::kTickCountOffset + i))}
                 << (8 * i);
  }
  EXPECT_EQ(fromBytes, ticks);
}

// The count read at a whole microsecond of machine time: the read's own bus cycle ends there.
std::uint32_t TickCountReadAt(std::uint64_t us) {
  // us must be at least 1, because 0 - 1 would wrap around in unsigned arithmetic.
  machine::host::AdvanceTo((us - 1) * 1000);
  return machine::ReadBiosDword(machine::kTickCountOffset);
}

// Long times show up a rounded tick length: with 54925 microseconds per tick, 12 h would give
// 786527 instead of 786521.
TEST(TickCount, HoursOfMachineTimeCount1193182Over65536TicksPerSecond) {
  struct Case {
    const char* name;
    std::uint32_t startHundredths;
    std::uint64_t us;  // machine time of the read
    std::uint32_t ticks;
  };
  // 12 h from noon is 786520 + 786521 = 1573041 ticks, one past the reset, hence 1.
  constexpr std::uint32_t kNoon = 12u * 3600u * 100u;  // tick 786520
  // Tick k begins at k * 65536 / 1193182 s, so tick 1573040, the reset, at 86399.853032 s.
  const Case cases[] = {
      {"4.3 h (4 h 18 min)", 0, 15'480'000'000, 281836},
      {"5 h", 0, 18'000'000'000, 327717},
      {"12 h", 0, 43'200'000'000, 786521},
      {"the last microsecond before the reset", 0, 86'399'853'031, 1573039},
      {"the reset at midnight", 0, 86'399'853'032, 0},
      {"48 h, five ticks past the second reset", 0, 172'800'000'000, 5},
      {"12 h from noon is just past midnight", kNoon, 43'200'000'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case puts machine time back to 0, as the times in the table assume.
    testing_support::TestMachine machine(At(c.startHundredths));
    EXPECT_EQ(TickCountReadAt(c.us), c.ticks);
  }
}

TEST(TickCount, WrapsToZeroAtMidnight) {
  testing_support::TestMachine machine(At(24u * 3600u * 100u - 10u));  // 23:59:59.90
  const std::uint32_t before = machine::ReadBiosDword(machine::kTickCountOffset);
  // A tenth of a second is 1.82 ticks, so the count rounds down to two before the end of the day.
  EXPECT_EQ(before, machine::kTicksPerDay - 2);
  SpinUntil(200'000'000);  // 0.2 s later
  // 0.2 s is about 3.6 ticks, which leads from two before the reset to 1 or 2.
  EXPECT_LT(machine::ReadBiosDword(machine::kTickCountOffset), 3u);
  const machine::TimeOfDay t = machine::GetTimeOfDay();
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
}

TEST(TimeOfDay, FollowsTheTickCountInStepsOfOneTick) {
  testing_support::TestMachine machine(At(((13u * 60u + 45u) * 60u + 30u) * 100u + 50u));
  const machine::TimeOfDay start = machine::GetTimeOfDay();
  EXPECT_EQ(start.hour, 13);
  EXPECT_EQ(start.minute, 45);
  EXPECT_EQ(start.second, 30);
  // The time comes from the tick count, so it can differ from the configured start by up to a
  // tick, about 5.5 hundredths.
  EXPECT_NEAR(start.hundredths, 50, 5);
  SpinUntil(20'000'000);  // less than a tick: the clock has not moved
  const machine::TimeOfDay same = machine::GetTimeOfDay();
  EXPECT_EQ(same.hundredths, start.hundredths);
  SpinUntil(60'000'000);  // one tick later it moves by five or six hundredths
  // Adding 100 keeps the step positive when the second rolls over: from 98 to 3 is (3 + 100 - 98)
  // % 100 = 5.
  const int step = (machine::GetTimeOfDay().hundredths + 100 - start.hundredths) % 100;
  EXPECT_GE(step, 5);
  EXPECT_LE(step, 6);
}

TEST(Random, ReseedingFromTheSameClockRepeatsTheSequence) {
  testing_support::TestMachine machine;
  machine::Randomize();
  const std::uint16_t a = machine::Random(220);
  const std::uint16_t b = machine::Random(90);
  machine::Randomize();  // same tick: same seed
  EXPECT_EQ(machine::Random(220), a);
  EXPECT_EQ(machine::Random(90), b);
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < 3000; ++i) ++counts[machine::Random(3)];
  // About 1000 of each value are expected. The bound catches a lopsided generator without
  // demanding an even split.
  for (int c : counts) EXPECT_GT(c, 850);
  EXPECT_EQ(machine::Random(0), 0);
}

TEST(BiosDataArea, TheFirstByteNeverChanges) {
  testing_support::TestMachine machine;
  const std::uint8_t first = machine::ReadBiosByte(machine::kFirstSerialPortOffset);
  SpinUntil(3'000'000'000);
  EXPECT_EQ(machine::ReadBiosByte(machine::kFirstSerialPortOffset), first);
}

TEST(ProcessorFlags, High4BitsStickOnlyOnAn80386) {
  for (const bool cpu286 : {false, true}) {
    hosts::headless::HeadlessConfig config;
    config.machine.cpu286 = cpu286;
    testing_support::TestMachine machine(config);
    // Programs tell the processors apart this way: an 80286 in real mode keeps bits 12 to 15 clear
    // whatever is written.
    machine::WriteFlags(static_cast<std::uint16_t>(machine::ReadFlags() | 0xF000));
    const bool set = (machine::ReadFlags() & 0xF000) != 0;
    EXPECT_EQ(set, !cpu286) << "cpu286=" << cpu286;
  }
}

TEST(TimeSlice, ReleaseAdvancesTimeWhenSupportedAndReportsMissingService) {
  testing_support::TestMachine machine;
  const std::uint64_t before = machine::MachineTimeNs();
  EXPECT_EQ(machine::ReleaseTimeSlice(), 0);
  // The call costs its own bus cycle and the slice given away.
  EXPECT_EQ(machine::MachineTimeNs() - before, machine::kBusCycleNs + machine::kTimeSliceNs);

  hosts::headless::HeadlessConfig config;
  config.machine.timeSliceService = false;
  testing_support::TestMachine without(config);
  EXPECT_NE(machine::ReleaseTimeSlice(), 0);
  // This machine's time started at 0, so one bus cycle is all that passed: without the service no
  // slice is released.
  EXPECT_EQ(machine::MachineTimeNs(), machine::kBusCycleNs);
}

}  // namespace

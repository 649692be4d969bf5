/*
 * Sets up a simulated PC at a chosen time of day and checks what a program sees of its tick count,
 * clock, random numbers, processor flags and time slices. Each test builds a TestMachine first and
 * then calls free platform functions, which work on that machine without being handed it. Machine
 * time is virtual and moves on here with bus cycles, so exact counts can be expected at exact
 * moments.
 */
#include <gtest/gtest.h>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "test_machine.h"

namespace {

platform::HeadlessConfig At(std::uint32_t hundredths) {
  platform::HeadlessConfig config;
  config.machine.startHundredths = hundredths;
  return config;
}

// Time moves on only because BusCycle advances it. The loop ends at the first cycle at or after
// ns, which counts from the start of the machine, not from the call; a moment already past returns
// at once.
void SpinUntil(std::uint64_t ns) {
  while (platform::MachineTimeNs() < ns) platform::BusCycle();
}

TEST(TickCount, StartsAtTheTimeOfDayAndAdvancesEvery54925Microseconds) {
  testing_support::TestMachine machine(At(0));
  EXPECT_EQ(platform::ReadBiosDword(platform::kTickCountOffset), 0u);
  SpinUntil(54'920'000);
  EXPECT_EQ(platform::ReadBiosDword(platform::kTickCountOffset), 0u);
  SpinUntil(54'926'000);
  EXPECT_EQ(platform::ReadBiosDword(platform::kTickCountOffset), 1u);
  // 10 s / 54.9254 ms = 182.06, so tick 182 has just begun.
  SpinUntil(10'000'000'000);  // 10 s
  EXPECT_EQ(platform::ReadBiosDword(platform::kTickCountOffset), 182u);
}

TEST(TickCount, NoonIsTick786520AndBytesReadTheSameCount) {
  testing_support::TestMachine machine(At(12u * 3600u * 100u));
  const std::uint32_t ticks = platform::ReadBiosDword(platform::kTickCountOffset);
  EXPECT_EQ(ticks, 786520u);
  std::uint32_t fromBytes = 0;
  for (int i = 0; i < 4; ++i) {
    // The count is stored low byte first: 786520 is 0xC0058, held as 58 00 0C 00.
    fromBytes |= std::uint32_t{platform::ReadBiosByte(static_cast<std::uint16_t>(platform::kTickCountOffset + i))}
                 << (8 * i);
  }
  EXPECT_EQ(fromBytes, ticks);
}

TEST(TickCount, WrapsToZeroAtMidnight) {
  testing_support::TestMachine machine(At(24u * 3600u * 100u - 10u));  // 23:59:59.90
  const std::uint32_t before = platform::ReadBiosDword(platform::kTickCountOffset);
  // The 100 ms left before midnight are 1.82 ticks, so the count stands two short of its reset.
  EXPECT_EQ(before, platform::kTicksPerDay - 2);
  SpinUntil(200'000'000);  // 0.2 s later
  EXPECT_LT(platform::ReadBiosDword(platform::kTickCountOffset), 3u);
  const platform::TimeOfDay t = platform::GetTimeOfDay();
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
}

TEST(TimeOfDay, FollowsTheTickCountInStepsOfOneTick) {
  testing_support::TestMachine machine(At(((13u * 60u + 45u) * 60u + 30u) * 100u + 50u));
  const platform::TimeOfDay start = platform::GetTimeOfDay();
  EXPECT_EQ(start.hour, 13);
  EXPECT_EQ(start.minute, 45);
  EXPECT_EQ(start.second, 30);
  EXPECT_NEAR(start.hundredths, 50, 5);
  SpinUntil(20'000'000);  // less than a tick: the clock has not moved
  const platform::TimeOfDay same = platform::GetTimeOfDay();
  EXPECT_EQ(same.hundredths, start.hundredths);
  SpinUntil(60'000'000);  // one tick later it moves by five or six hundredths
  // Adding 100 keeps the step positive when the hundredths run over into the next second: from 97
  // to 2 gives (2 + 100 - 97) % 100 = 5.
  const int step = (platform::GetTimeOfDay().hundredths + 100 - start.hundredths) % 100;
  EXPECT_GE(step, 5);
  EXPECT_LE(step, 6);
}

TEST(Random, ReseedingFromTheSameClockRepeatsTheSequence) {
  testing_support::TestMachine machine;
  platform::Randomize();
  const std::uint16_t a = platform::Random(220);
  const std::uint16_t b = platform::Random(90);
  platform::Randomize();  // same tick: same seed
  EXPECT_EQ(platform::Random(220), a);
  EXPECT_EQ(platform::Random(90), b);
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < 3000; ++i) ++counts[platform::Random(3)];
  // An even spread gives about 1000 of each value, so 850 leaves ample room for chance.
  for (int c : counts) EXPECT_GT(c, 850);
  EXPECT_EQ(platform::Random(0), 0);
}

TEST(BiosDataArea, TheFirstByteNeverChanges) {
  testing_support::TestMachine machine;
  const std::uint8_t first = platform::ReadBiosByte(platform::kFirstSerialPortOffset);
  SpinUntil(3'000'000'000);
  EXPECT_EQ(platform::ReadBiosByte(platform::kFirstSerialPortOffset), first);
}

TEST(ProcessorFlags, High4BitsStickOnlyOnAn80386) {
  for (const bool cpu286 : {false, true}) {
    platform::HeadlessConfig config;
    config.machine.cpu286 = cpu286;
    testing_support::TestMachine machine(config);
    platform::WriteFlags(static_cast<std::uint16_t>(platform::ReadFlags() | 0xF000));
    // An 80286 in real mode keeps bits 12 to 15 clear. An 80386 lets 12 to 14 be set but holds 15
    // at zero, so the check is for a nonzero result, not for 0xF000.
    const bool set = (platform::ReadFlags() & 0xF000) != 0;
    EXPECT_EQ(set, !cpu286) << "cpu286=" << cpu286;
  }
}

TEST(TimeSlice, ReleaseAdvancesTimeWhenSupportedAndReportsMissingService) {
  testing_support::TestMachine machine;
  const std::uint64_t before = platform::MachineTimeNs();
  EXPECT_EQ(platform::ReleaseTimeSlice(), 0);
  EXPECT_EQ(platform::MachineTimeNs() - before, platform::kBusCycleNs + platform::kTimeSliceNs);

  platform::HeadlessConfig config;
  config.machine.timeSliceService = false;
  testing_support::TestMachine without(config);
  EXPECT_NE(platform::ReleaseTimeSlice(), 0);
  // The second machine starts its time again from 0, so the total is just the one bus cycle of the
  // refused call, with no slice added.
  EXPECT_EQ(platform::MachineTimeNs(), platform::kBusCycleNs);
}

}  // namespace

// The delay on the headless machine, whose clock is virtual: every BIOS access costs 1 us of
// machine time, so each duration below follows exactly from the accesses the unit makes.
//
// Timer ticks begin at k * 54925.40 us of machine time; a read at whole microsecond t sees
// tick k from t = 54926, 109851, 164777, 219702, 274628, 329553, 384478 (k = 1..7) on.
// Calibrating from machine time 0: the loop for a fresh tick reads at 1..54926 us, the spin
// then makes 54925 passes (one read each) and its read at 109851 sees the next tick; the
// complemented count is 54925 + 27 and LoopsPerMs = 54952 div 55 = 999. A calibrated wait
// makes two reads to set up and then 999 passes plus one watch read per millisecond.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pacer/pacer.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "test_machine.h"

namespace {

using testing_support::TestMachine;

constexpr std::uint32_t kLoops = 999;
constexpr std::uint64_t kCalibratedAtUs = 109851;  // a first call from machine time 0 ends here
constexpr std::uint64_t kCalibrationReads = 109851;
constexpr std::uint32_t kAlmostMidnight = 8639978;  // 23:59:59.78: 4 ticks before the reset

constexpr std::uint64_t SpunUs(std::uint64_t ms) { return 2 + ms * (kLoops + 1); }

machine::MachineConfig Pc(bool cpu286, bool service = true) {
  machine::MachineConfig config;
  config.cpu286 = cpu286;
  config.timeSliceService = service;
  return config;
}

// A fresh machine with the unit as at load and its start-up done.
struct Machine {
  explicit Machine(const machine::MachineConfig& config) : machine(hosts::headless::HeadlessConfig{config, {}, {}}) {
    pacer::ResetPacer();
    pacer::InitPacer();
  }
  TestMachine machine;
};

std::uint64_t NowUs() { return machine::MachineTimeNs() / 1000; }

// Machine time a DelayMs call takes, in microseconds.
std::uint64_t DelayUs(std::uint16_t ms) {
  const std::uint64_t start = NowUs();
  pacer::DelayMs(ms);
  return NowUs() - start;
}

void Idle(std::uint64_t us) {
  for (std::uint64_t i = 0; i < us; ++i) machine::ReadBiosByte(machine::kFirstSerialPortOffset);
}

// A host that is away for a while: when machine time reaches atUs it leaps forward by byUs.
std::uint64_t leapUs = 0;  // the leap of the pending LeapAt
void Leap() { machine::host::AdvanceTo(machine::MachineTimeNs() + leapUs * 1000); }
void LeapAt(std::uint64_t atUs, std::uint64_t byUs) {
  leapUs = byUs;
  machine::host::Ops ops = machine::host::Current();
  ops.deadline = Leap;
  machine::host::Install(ops);
  machine::host::SetDeadline(atUs * 1000);
}

// Names the cases of a table by their name field.
struct ByName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

// Shows a table's case by its name when a check fails.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

TEST(PacerStartup, ProcessorTestTellsThe386From286) {
  for (const bool cpu286 : {false, true}) {
    SCOPED_TRACE(cpu286 ? "80286" : "80386");
    Machine pc(Pc(cpu286));
    EXPECT_EQ(pacer::CpuClass(), cpu286 ? 0 : 2);
    EXPECT_EQ(pacer::LoopsPerMs(), 0u);
  }
}

struct FirstCall {
  const char* name;
  bool cpu286;
  std::uint64_t idleUs;  // machine time spent before the call
  std::uint16_t ms;
  std::uint64_t durationUs;
  std::uint64_t tickReads;
};

class PacerFirstCall : public testing::TestWithParam<FirstCall> {};

TEST_P(PacerFirstCall, CalibratesAndCreditsEightyThreeMs) {
  const FirstCall& c = GetParam();
  Machine pc(Pc(c.cpu286));
  Idle(c.idleUs);
  EXPECT_EQ(DelayUs(c.ms), c.durationUs);
  EXPECT_EQ(pacer::LoopsPerMs(), kLoops);
  EXPECT_EQ(machine::Counters().tickReads, c.tickReads);
  EXPECT_EQ(machine::Counters().timeSliceReleases, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PacerFirstCall,
    testing::Values(
        FirstCall{"Zero", false, 0, 0, kCalibratedAtUs, kCalibrationReads},
        FirstCall{"Ten", false, 0, 10, kCalibratedAtUs, kCalibrationReads},
        FirstCall{"EightyThree", false, 0, 83, kCalibratedAtUs, kCalibrationReads},
        // One millisecond spun after the calibration; the tick watch adds two tick reads.
        FirstCall{"EightyFour", false, 0, 84, kCalibratedAtUs + SpunUs(1), kCalibrationReads + 2},
        FirstCall{"EightyFourOn286", true, 0, 84, kCalibratedAtUs + SpunUs(1), kCalibrationReads},
        // Started 30 ms into a tick: only the rest of it is waited for.
        FirstCall{"PartWayIntoTick", false, 30000, 10, kCalibratedAtUs - 30000, kCalibrationReads - 30000},
        // The first read already sees tick 1: a whole tick passes before the spin, which then
        // makes 54926 passes up to 164777 us (54953 div 55 = 999 again).
        FirstCall{"TickBeginsAtFirstRead", false, 54925, 10, 164777 - 54925, 164777 - 54925}),
    ByName{});

TEST(PacerCpuClass0, SpinsOnlyAndReadsTheTickCountOnlyWhileCalibrating) {
  Machine pc(Pc(true));
  pacer::DelayMs(0);
  ASSERT_EQ(machine::Counters().tickReads, kCalibrationReads);
  EXPECT_EQ(DelayUs(1000), SpunUs(1000));  // across 18 ticks
  EXPECT_EQ(machine::Counters().tickReads, kCalibrationReads);
  EXPECT_EQ(machine::Counters().timeSliceReleases, 0u);
}

// CpuClass 2, calibrated from machine time 0: the wait starts at 109851 us, just after tick 2
// began; its watch read after the 55th millisecond (164853 us) is the first to see tick 3,
// with 54 ms deducted. A yield is a release (1 us + 1 ms slice) and a tick read: yield i reads
// at 164854 + 1002 i, and yields 55, 110 and 165 are the first to see ticks 4, 5 and 6.
struct Watch {
  const char* name;
  bool service;
  std::uint16_t ms;
  std::uint64_t durationUs;
  std::uint64_t releases;
};

class PacerTickWatch : public testing::TestWithParam<Watch> {};

TEST_P(PacerTickWatch, YieldsOnlyWithHundredMsLeftAtTheTick) {
  const Watch& c = GetParam();
  Machine pc(Pc(false, c.service));
  pacer::DelayMs(0);
  ASSERT_EQ(NowUs(), kCalibratedAtUs);
  EXPECT_EQ(DelayUs(c.ms), c.durationUs);
  EXPECT_EQ(machine::Counters().timeSliceReleases, c.releases);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PacerTickWatch,
    testing::Values(
        Watch{"BelowHundredSpins", true, 99, SpunUs(99), 0},
        Watch{"NinetyNineLeftAtTheTickSpins", true, 153, SpunUs(153), 0},
        // 100 left: 54 yields without a tick deduct nothing, the 55th deducts 55; 45 ms spun.
        Watch{"HundredLeftAtTheTickYields", true, 154, 219964 + 45000 - kCalibratedAtUs, 55},
        // 246 left: 191, 136, then 81 after yield 165; 81 ms spun.
        Watch{"YieldsUntilBelowHundred", true, 300, 330184 + 81000 - kCalibratedAtUs, 165},
        // One failed release (1 us) after the undeducted millisecond, then all 100 ms spun.
        Watch{"NoServiceOneCallThenSpins", false, 154, 154 * 1000 + 1004, 1},
        Watch{"NoServiceLongerWait", false, 300, 300 * 1000 + 1004, 1}),
    ByName{});

TEST(PacerTickWatch, WithoutServiceEveryLongWaitTriesItOnce) {
  Machine pc(Pc(false, false));
  pacer::DelayMs(0);
  for (std::uint64_t call = 1; call <= 3; ++call) {
    EXPECT_EQ(DelayUs(300), 300 * 1000 + 1004);
    EXPECT_EQ(machine::Counters().timeSliceReleases, call);
  }
}

TEST(PacerYield, MidnightResetCountsOnlyTheTicksSinceIt) {
  machine::MachineConfig config = Pc(false);
  config.startHundredths = kAlmostMidnight;
  Machine pc(config);
  ASSERT_EQ(machine::ReadBiosDword(machine::kTickCountOffset), machine::kTicksPerDay - 4);
  pacer::DelayMs(0);
  ASSERT_EQ(NowUs(), kCalibratedAtUs);
  // As YieldsUntilBelowHundred, but tick 4 is the reset to 0 and deducts nothing: 246 ms
  // are left until ticks 5, 6 and 7 (yields 110, 165, 220); 81 ms spun.
  EXPECT_EQ(DelayUs(300), 385294 + 81000 - kCalibratedAtUs);
  EXPECT_EQ(machine::Counters().timeSliceReleases, 220u);
  EXPECT_EQ(machine::ReadBiosDword(machine::kTickCountOffset), 4u);  // tick 8 after the reset
}

struct LongYield {
  const char* name;
  std::uint64_t idleUs;  // machine time between the calibration and the call
  std::uint16_t ms;
  std::uint64_t leapUs;
  std::uint64_t durationUs;
  std::uint64_t releases;
};

class PacerLongYield : public testing::TestWithParam<LongYield> {};

// The first yield (its slice runs from 164855 to 165855 us) lasts much longer than a slice;
// its tick read comes at 165856 us + the leap, with the request less 54 ms left. A call made
// 54 ms later sees tick 3 after its first millisecond, with the whole request left.
TEST_P(PacerLongYield, CountsFiftyFiveMsPerTickUpTo1191Ticks) {
  const LongYield& c = GetParam();
  Machine pc(Pc(false));
  pacer::DelayMs(0);
  Idle(c.idleUs);
  LeapAt(165000, c.leapUs);
  EXPECT_EQ(DelayUs(c.ms), c.durationUs);
  EXPECT_EQ(machine::Counters().timeSliceReleases, c.releases);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PacerLongYield,
    testing::Values(
        // Read at 65665856 us in tick 1195: 1192 ticks, whose 16-bit product would be 24 ms.
        LongYield{"MoreThan1191TicksEndsTheCall", 0, 65535, 65500000, 165856 + 65500000 - kCalibratedAtUs, 1},
        // Read at 60615856 us in tick 1103: 1100 ticks leave 4981 ms; 89 more ticks (tick
        // 1192 first seen by the 4846th yield after it, at 65471548 us) leave 86 ms to spin.
        LongYield{"LongYieldDeductsItsTicks", 0, 65535, 60450000, 65471548 + 86000 - kCalibratedAtUs, 4847},
        // Read at 1285856 us in tick 23: 20 ticks use up exactly the 1100 ms left.
        LongYield{"YieldUsingUpTheRestEndsTheCall", 0, 1154, 1120000, 1285856 - kCalibratedAtUs, 1},
        // Read at 65615856 us in tick 1194: exactly 1191 ticks still count, 65505 of the
        // 65535 ms, and the 30 ms left are spun.
        LongYield{"Exactly1191TicksAreDeducted", 54000, 65535, 65450000, 65615856 + 30000 - kCalibratedAtUs - 54000, 1}),
    ByName{});

struct Longest {
  const char* name;
  bool cpu286;
  bool service;
  std::uint64_t durationUs;
  std::uint64_t releases;
};

class PacerLongest : public testing::TestWithParam<Longest> {};

TEST_P(PacerLongest, ServesTheLongestRequestWithoutOverflow) {
  const Longest& c = GetParam();
  Machine pc(Pc(c.cpu286, c.service));
  pacer::DelayMs(0);
  EXPECT_EQ(DelayUs(65535), c.durationUs);
  EXPECT_EQ(machine::Counters().timeSliceReleases, c.releases);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PacerLongest,
    testing::Values(
        Longest{"Spinning", true, true, SpunUs(65535), 0},
        Longest{"NoService", false, false, 65535 * 1000 + 1004, 1},
        // 65481 ms left at the first yield; 1189 ticks of 55 ms leave 86, reached when yield
        // 65176 (at 65471206 us) sees tick 1192.
        Longest{"Yielding", false, true, 65471206 + 86000 - kCalibratedAtUs, 65176}),
    ByName{});

TEST(PacerCalibration, ResultOfZeroIsRetriedByTheNextCall) {
  Machine pc(Pc(false));
  // The host is away for a tick during the spin's 4th pass (54930 us): 4 passes, 31 div 55.
  LeapAt(54930, 54926);
  EXPECT_EQ(DelayUs(0), 54930 + 54926);
  EXPECT_EQ(pacer::LoopsPerMs(), 0u);
  // From 109856 us: tick 2 has begun, so tick 3 is waited for and tick 4 ends the spin.
  EXPECT_EQ(DelayUs(0), 219702 - 109856);
  EXPECT_EQ(pacer::LoopsPerMs(), kLoops);
}

}  // namespace

namespace {

// The unit's polls run in one step. Poll by poll, as the loops they stand for, the unit comes
// out the same on every preset: its passes a millisecond, machine time, the bus cycles, tick
// reads and instructions, and the moments at which a host woken every 0.777 ms ran.
std::vector<std::uint64_t> pacerWakes;
void NoteWake() {
  pacerWakes.push_back(machine::MachineTimeNs());
  machine::host::SetDeadline(machine::MachineTimeNs() + 777'000);
}

struct PacerRun {
  std::uint32_t loopsPerMs = 0;
  std::uint64_t ns = 0;
  machine::MachineCounters counters;
  std::vector<std::uint64_t> wakes;
};

PacerRun RunPacer(machine::Pc pc, bool stepwise) {
  machine::MachineConfig config = Pc(false);
  config.pc = pc;
  Machine unit(config);
  machine::host::Ops ops = machine::host::Current();
  ops.deadline = NoteWake;
  machine::host::Install(ops);
  pacerWakes.clear();
  machine::host::SetDeadline(500'000);
  machine::SetStepwisePolls(stepwise);
  pacer::DelayMs(10);   // calibrates
  pacer::DelayMs(10);   // a frame's wait
  pacer::DelayMs(300);  // spins to the tick, yields, spins the rest
  machine::SetStepwisePolls(false);
  return {pacer::LoopsPerMs(), machine::MachineTimeNs(), machine::Counters(), pacerWakes};
}

TEST(PacerPolls, OneStepAndPollByPollAgreeOnEveryPreset) {
  for (const machine::Pc pc : {machine::Pc::kUnlimited, machine::Pc::k386sx16, machine::Pc::k386dx33,
                               machine::Pc::k486dx2_66, machine::Pc::kPentium90}) {
    SCOPED_TRACE(std::string(machine::CostsOf(pc).name));
    const PacerRun stepwise = RunPacer(pc, true);
    const PacerRun fast = RunPacer(pc, false);
    EXPECT_EQ(fast.loopsPerMs, stepwise.loopsPerMs);
    EXPECT_EQ(fast.ns, stepwise.ns);
    EXPECT_EQ(fast.counters.busCycles, stepwise.counters.busCycles);
    EXPECT_EQ(fast.counters.tickReads, stepwise.counters.tickReads);
    EXPECT_EQ(fast.counters.instructions, stepwise.counters.instructions);
    EXPECT_EQ(fast.counters.timeSliceReleases, stepwise.counters.timeSliceReleases);
    EXPECT_EQ(fast.wakes, stepwise.wakes);
    EXPECT_GT(stepwise.counters.timeSliceReleases, 0u);
  }
}

}  // namespace

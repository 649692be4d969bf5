/*
 * Checks how palettes reach the DAC: set whole or by entry, loaded from a file, or faded in 64
 * steps of two retraces. Results are compared as 768 bytes, three components of 0 to 63 for each
 * of 256 entries. The step-by-step fade tests sample the DAC from the host's deadline handler at
 * absolute machine times, so they need the fresh machine that ScreenTest sets up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gfx13/gfx13.h"
#include "gfx_test_util.h"
#include "machine/files.h"
#include "machine/host.h"
#include "machine/machine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using gfx13::Palette;
using gfx_test::kPeriod;
using gfx_test::ScreenTest;

// The DAC as the program reads it back through ports 3C7h and 3C9h.
Palette ReadDac() {
  Palette p{};
  // Must come first, as it sets the entry where reading starts. The DAC then moves on by itself
  // after three reads, so 768 reads cover entries 0 to 255.
  machine::OutPort(machine::kDacReadIndexPort, 0);
  for (auto& c : p) c = machine::InPort(machine::kDacDataPort);
  return p;
}

// Values stay within 0 to 63 and neighbours differ, so a shifted component shows. Pattern(3)
// starts 3, 8, 13 and wraps at index 13, where 68 becomes 4.
Palette Pattern(int seed) {
  Palette p{};
  for (int i = 0; i < 768; ++i) p[i] = static_cast<std::uint8_t>((i * 5 + seed) % 64);
  return p;
}

TEST_F(ScreenTest, SetPaletteIsReadBackFromTheDac) {
  const Palette p = Pattern(3);
  gfx13::SetPalette(p);
  EXPECT_EQ(ReadDac(), p);
}

TEST_F(ScreenTest, SetColorProgramsOneEntry) {
  const Palette p = Pattern(0);
  gfx13::SetPalette(p);
  gfx13::SetColor(255, 1, 2, 3);
  gfx13::SetColor(7, 63, 0, 31);
  Palette expected = p;
  std::copy_n(Bytes{63, 0, 31}.begin(), 3, expected.begin() + 21);
  std::copy_n(Bytes{1, 2, 3}.begin(), 3, expected.begin() + 765);
  EXPECT_EQ(ReadDac(), expected);
}

// Loading divides the whole palette by 4, even the bytes a short file does not reach. With 300
// bytes over a palette of 200s, indexes 300 to 767 become 50; an empty file still succeeds and
// turns 255 into 63.
TEST(LoadPalette, ScalesTheFileToSixBits) {
  testing_support::TestMachine machine;
  struct Case {
    const char* name;
    Bytes file;
    std::uint8_t previous;  // every byte of the palette before the call
    Palette expected;
  };
  Bytes full(800);
  for (int i = 0; i < 800; ++i) full[i] = static_cast<std::uint8_t>(i * 7);
  full[0] = 252;
  full[1] = 4;
  full[2] = 3;
  Palette fullScaled{};
  for (int i = 0; i < 768; ++i) fullScaled[i] = static_cast<std::uint8_t>(full[i] / 4);
  Palette shortScaled{};
  shortScaled.fill(200 / 4);
  for (int i = 0; i < 300; ++i) shortScaled[i] = static_cast<std::uint8_t>(full[i] / 4);
  Palette shortOverZeros{};
  for (int i = 0; i < 300; ++i) shortOverZeros[i] = static_cast<std::uint8_t>(full[i] / 4);
  Palette emptyScaled{};
  emptyScaled.fill(255 / 4);
  const std::vector<Case> cases = {
      {"768 bytes and more", full, 0, fullScaled},
      {"300 bytes", Bytes(full.begin(), full.begin() + 300), 200, shortScaled},
      {"300 bytes over zeros", Bytes(full.begin(), full.begin() + 300), 0, shortOverZeros},
      {"empty file", {}, 255, emptyScaled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gfx_test::WriteFile("game.pal", c.file);
    Palette p{};
    p.fill(c.previous);
    EXPECT_TRUE(gfx13::LoadPalette("GAME.PAL", p));
    EXPECT_EQ(p, c.expected);
  }
  // Pins the rounding in the expected table itself: 252 gives 63, 4 gives 1 and 3 is cut to 0.
  EXPECT_EQ(fullScaled[0], 63);
  EXPECT_EQ(fullScaled[1], 1);
  EXPECT_EQ(fullScaled[2], 0);
}

TEST(LoadPalette, FailuresReturnFalseAndLeaveThePalette) {
  testing_support::TestMachine machine;
  gfx_test::WriteFile("game.pal", Bytes(768, 128));
  Palette p{};
  p.fill(200);
  EXPECT_FALSE(gfx13::LoadPalette("none.pal", p));
  machine::InjectFileFault(machine::FileOp::Open, machine::kAccessDenied);
  EXPECT_FALSE(gfx13::LoadPalette("game.pal", p));
  // A handle leaked per failed read would use up the open files, and the good load at the end
  // would then fail.
  for (int i = 0; i < 2 * machine::kMaxOpenFiles; ++i) {  // no file is left open
    machine::InjectFileFault(machine::FileOp::Read, machine::kDiskReadError);
    EXPECT_FALSE(gfx13::LoadPalette("game.pal", p));
  }
  Palette unchanged{};
  unchanged.fill(200);
  EXPECT_EQ(p, unchanged);
  EXPECT_TRUE(gfx13::LoadPalette("game.pal", p));
  EXPECT_EQ(p[767], 32);
}

// LoadPalette must end the process with the close error as exit code, whether or not the read
// worked. The body runs in a child process, where exit(0) exposes a LoadPalette that returns.
TEST(LoadPaletteDeathTest, FailedCloseStopsTheProgram) {
  for (bool readFails : {false, true}) {
    EXPECT_EXIT(
        {
          testing_support::TestMachine machine;
          gfx_test::WriteFile("game.pal", Bytes(768, 128));
          Palette p{};
          if (readFails) machine::InjectFileFault(machine::FileOp::Read, machine::kDiskReadError);
          machine::InjectFileFault(machine::FileOp::Close, machine::kInvalidHandle);
          gfx13::LoadPalette("game.pal", p);
          std::exit(0);
        },
        ::testing::ExitedWithCode(machine::kInvalidHandle), "")
        << (readFails ? "after a failed read" : "after a good load");
  }
}

// Snapshots of the DAC taken by the host's deadline handler in the middle of the wait that
// follows each fade step (step k ends its wait at retrace 2k, so at (2k + 1) periods it is done).
std::vector<Palette> snapshots;  // snapshots[k - 1]: the DAC after step k

// Copies the table directly, since ReadDac would set the read index in the middle of a fade. It
// then arms itself again: with one snapshot stored, the next deadline is 5 periods, when step 2 is
// done.
void TakeSnapshot() {
  Palette p{};
  std::copy_n(machine::DacTable(), 768, p.begin());
  snapshots.push_back(p);
  machine::host::SetDeadline((2 * snapshots.size() + 3) * kPeriod);
}

// Runs a fade with the snapshotting host and gives the DAC after each of its 64 steps.
template <typename Fade>
std::vector<Palette> StepByStep(Fade fade) {
  // The clock must not have reached the first retrace yet, because the deadlines are absolute
  // times.
  const machine::host::Ops saved = machine::host::Current();
  machine::host::Ops ops{};
  ops.deadline = TakeSnapshot;
  snapshots.clear();
  machine::host::Install(ops);
  machine::host::SetDeadline(3 * kPeriod);
  fade();
  machine::host::Install(saved);
  // Snapshot 63 set one more deadline, at 129 periods, which must not fire after the fade.
  machine::host::SetDeadline(machine::host::kNever);
  std::vector<Palette> steps = snapshots;
  // The handler sees steps 1 to 63, at 3 to 127 periods; the fade returns before 129, so step 64
  // is read here.
  Palette last{};
  std::copy_n(machine::DacTable(), 768, last.begin());
  steps.push_back(last);
  return steps;
}

TEST_F(ScreenTest, FadeInFromBlackRaisesEachComponentByOnePerStep) {
  gfx13::SetPalette(Palette{});
  Palette target = Pattern(11);
  target[0] = 63;
  target[1] = 0;
  const std::vector<Palette> steps = StepByStep([&] { gfx13::FadeIn(target); });
  ASSERT_EQ(steps.size(), 64u);
  for (int k = 1; k <= 64; ++k) {
    Palette expected{};
    // From black, a component equals the step number until it meets its target: 11 is reached at
    // step 11 and then held. With 63 as the highest value, step 64 changes nothing.
    for (int i = 0; i < 768; ++i) expected[i] = std::min<std::uint8_t>(static_cast<std::uint8_t>(k), target[i]);
    ASSERT_EQ(steps[k - 1], expected) << "after step " << k;
  }
}

TEST_F(ScreenTest, FadeOutToBlackLowersEachComponentByOnePerStep) {
  Palette start = Pattern(29);
  start[0] = 63;
  gfx13::SetPalette(start);
  const std::vector<Palette> steps = StepByStep([] { gfx13::FadeOut(Palette{}); });
  ASSERT_EQ(steps.size(), 64u);
  for (int k = 1; k <= 64; ++k) {
    Palette expected{};
    // The subtraction is done in int, so it can go below zero and be cut off there: 29 is 19 after
    // step 10 and 0 from step 29 on.
    for (int i = 0; i < 768; ++i) expected[i] = static_cast<std::uint8_t>(std::max(start[i] - k, 0));
    ASSERT_EQ(steps[k - 1], expected) << "after step " << k;
  }
}

TEST_F(ScreenTest, FadesNeverMoveAComponentAwayFromTheTarget) {
  const Palette start = Pattern(0);
  const Palette target = Pattern(37);
  Palette raised{};
  Palette lowered{};
  // FadeIn must only raise and FadeOut only lower, so a component may end short of the target. At
  // index 6, going from 30 to 3, FadeIn stays at 30 and FadeOut gives 3; at index 0, going from 0
  // to 37, it is the other way round.
  for (int i = 0; i < 768; ++i) {
    raised[i] = std::max(start[i], target[i]);
    lowered[i] = std::min(start[i], target[i]);
  }
  gfx13::SetPalette(start);
  gfx13::FadeIn(target);
  EXPECT_EQ(ReadDac(), raised);
  gfx13::SetPalette(start);
  gfx13::FadeOut(target);
  EXPECT_EQ(ReadDac(), lowered);
}

// A fade lasts 128 retraces whatever WaitRetrace says, even when it changes nothing.
struct FadeTiming {
  const char* name;
  bool in;
  bool waitRetrace;
  int start, target;  // every component of the DAC before the fade and of the target
};

class FadeTimingTest : public ScreenTest, public ::testing::WithParamInterface<FadeTiming> {};

TEST_P(FadeTimingTest, LastsOneHundredTwentyEightRetraces) {
  const FadeTiming t = GetParam();
  gfx13::SetWaitRetrace(t.waitRetrace);
  Palette start{};
  start.fill(static_cast<std::uint8_t>(t.start));
  Palette target{};
  target.fill(static_cast<std::uint8_t>(t.target));
  gfx13::SetPalette(start);
  // Starts the fade midway between two retraces, so that its first wait ends at 1 period and its
  // 128th at 128.
  gfx_test::AdvanceTo(kPeriod / 2);
  const std::uint64_t masks = machine::Counters().interruptMasks;
  if (t.in) {
    gfx13::FadeIn(target);
  } else {
    gfx13::FadeOut(target);
  }
  // The last wait ends as retrace 128 begins; the last step's 256 entries follow at once.
  EXPECT_GE(machine::MachineTimeNs(), 128 * kPeriod);
  EXPECT_LT(machine::MachineTimeNs(), 128 * kPeriod + kPeriod / 2);
  // Interrupts are masked once per step, and the count was taken after SetPalette so that it
  // covers the fade alone.
  EXPECT_EQ(machine::Counters().interruptMasks, masks + 64);
  EXPECT_TRUE(machine::InterruptsEnabled());
  Palette expected{};
  // A fade in the wrong direction leaves the DAC as it was, 50 for InTowardsDarker and 10 for
  // OutTowardsBrighter, yet takes the full time.
  expected.fill(static_cast<std::uint8_t>(t.in ? std::max(t.start, t.target) : std::min(t.start, t.target)));
  EXPECT_EQ(ReadDac(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FadeTimingTest,
                         ::testing::Values(FadeTiming{"InFromBlack", true, true, 0, 63},
                                           FadeTiming{"InWithoutRetraceWaiting", true, false, 0, 40},
                                           FadeTiming{"InTowardsDarker", true, true, 50, 10},
                                           FadeTiming{"OutToBlack", false, true, 63, 0},
                                           FadeTiming{"OutWithoutRetraceWaiting", false, false, 20, 0},
                                           FadeTiming{"OutTowardsBrighter", false, true, 10, 50}),
                         [](const ::testing::TestParamInfo<FadeTiming>& p) { return std::string(p.param.name); });

}  // namespace

/*
 * Tests the mode 13h screen layer on a simulated machine: clipped pixel access, the copy from back
 * buffer to screen, the timing of that copy, and heap use when the screen opens and closes.
 * Fixture tests find the screen already open and often compare whole frames, so that a stray write
 * anywhere shows up. Timing tests set the machine clock, make one call, then read the clock and
 * the interrupt mask count. Heap tests build their own TestMachine with a chosen heap size and
 * make the set-up calls they need themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "gfx13/gfx13.h"
#include "gfx_test_util.h"
#include "machine/clock.h"
#include "machine/heap.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/runtime.h"

namespace {

using gfx_test::kPeriod;
using gfx_test::ScreenTest;

TEST_F(ScreenTest, PutPixelWritesOnlyInsideTheScreen) {
  gfx_test::PaintBackground();
  gfx_test::Frame expected = gfx_test::Screen();
  gfx13::PutPixel(319, 199, 200);
  gfx13::PutPixel(0, 0, 201);
  // Without clipping, (320, 0) would land on offset 320, which is (0, 1), and (-1, 5) on offset
  // 1599, which is (319, 4). The first pair is spelled out so that the braces after it convert to
  // the same type.
  for (auto [x, y] : {std::pair{320, 0}, {0, 200}, {-1, 5}, {5, -1}, {-32768, 0}, {0, 32767}}) {
    gfx13::PutPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 99);
  }
  // Offset is y * 320 + x, so (319, 199) is 199 * 320 + 319 = 63999, the last byte of the frame.
  expected[63999] = 200;
  expected[0] = 201;
  EXPECT_EQ(gfx_test::Screen(), expected);
}

TEST_F(ScreenTest, GetPixelReadsTheScreenAndZeroOutsideIt) {
  // A nonzero fill keeps a read that wrapped onto the screen from passing for the 0 expected
  // outside it.
  for (int i = 0; i < machine::kFrameSize; ++i) machine::Frame()[i] = 77;
  gfx13::PutPixel(12, 34, 5);
  EXPECT_EQ(gfx13::GetPixel(12, 34), 5);
  EXPECT_EQ(gfx13::GetPixel(319, 199), 77);
  for (auto [x, y] : {std::pair{0, 200}, {-1, 0}, {320, 0}, {0, -1}}) {
    EXPECT_EQ(gfx13::GetPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)), 0) << x << "," << y;
  }
}

TEST_F(ScreenTest, BackBufferReachesTheScreenOnlyThroughFlip) {
  gfx13::SetWaitRetrace(false);
  gfx_test::FillBackBuffer(0);
  gfx13::PutPixelBuf(10, 10, 9);
  gfx13::PutPixelBuf(320, 0, 9);  // clipped: would be (0, 1)
  gfx13::PutPixelBuf(-1, 1, 9);   // clipped: would be (319, 0)
  EXPECT_EQ(gfx13::GetPixel(10, 10), 0);
  // Gives horizontal neighbours and successive rows different values, so a copy that is shifted or
  // cut short cannot match.
  for (int i = 0; i < machine::kFrameSize; ++i) gfx13::PutPixelBuf(static_cast<std::int16_t>(i % 320), static_cast<std::int16_t>(i / 320), static_cast<std::uint8_t>(i * 7 % 251));
  gfx13::PutPixelBuf(0, 1, 3);
  const gfx_test::Frame back = gfx_test::BackBuffer();
  EXPECT_EQ(back[320], 3);
  EXPECT_EQ(gfx_test::Screen()[320], 0);
  gfx13::Flip();
  EXPECT_EQ(gfx_test::Screen(), back);
}

// When Flip starts copying: machine time at the call, and the retrace whose beginning ends
// the wait (retrace n begins at n * period; time 0 lies inside retrace 0).
struct FlipTiming {
  const char* name;
  std::uint64_t callAt;
  // A retrace already under way at the call does not count: a call at kPeriod + 10'000 is inside
  // retrace 1, so the two beginnings are those of retraces 2 and 3.
  std::uint64_t copiesAtRetrace;
};

class FlipTimingTest : public ScreenTest, public ::testing::WithParamInterface<FlipTiming> {};

TEST_P(FlipTimingTest, CopyStartsAtTheSecondRetraceBeginningAfterTheCall) {
  const FlipTiming t = GetParam();
  gfx_test::FillBackBuffer(42);
  gfx_test::AdvanceTo(t.callAt);
  // The counter keeps running across calls, so the test compares it with its value just before
  // Flip.
  const std::uint64_t masks = machine::Counters().interruptMasks;
  gfx13::Flip();
  const std::uint64_t start = t.copiesAtRetrace * kPeriod;
  EXPECT_GE(machine::MachineTimeNs(), start);
  // The wait ends at the first status read that sees the retrace, which may fall up to one bus
  // cycle after its beginning but never before it.
  EXPECT_LT(machine::MachineTimeNs(), start + machine::kBusCycleNs);
  // One masked stretch covers both retraces; masking separately for each would add 2.
  EXPECT_EQ(machine::Counters().interruptMasks, masks + 1);
  EXPECT_TRUE(machine::InterruptsEnabled());
  EXPECT_EQ(gfx13::GetPixel(160, 100), 42);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlipTimingTest,
                         ::testing::Values(FlipTiming{"InsideRetrace0", 0, 2},
                                           FlipTiming{"BetweenRetraces", kPeriod / 2, 2},
                                           FlipTiming{"JustBeforeRetrace1", kPeriod - 5000, 2},
                                           FlipTiming{"InsideRetrace1", kPeriod + 10'000, 3},
                                           FlipTiming{"AfterRetrace7", 7 * kPeriod + 2'000'000, 9}),
                         [](const ::testing::TestParamInfo<FlipTiming>& p) { return std::string(p.param.name); });

TEST_F(ScreenTest, FlipWithoutRetraceWaitingCopiesAtOnce) {
  gfx13::SetWaitRetrace(false);
  gfx_test::FillBackBuffer(17);
  gfx_test::AdvanceTo(kPeriod / 2);
  const std::uint64_t before = machine::MachineTimeNs();
  const std::uint64_t masks = machine::Counters().interruptMasks;
  gfx13::Flip();
  // Exact equality holds because the copy itself adds no machine time here; any advance would come
  // from a wait.
  EXPECT_EQ(machine::MachineTimeNs(), before);
  EXPECT_EQ(machine::Counters().interruptMasks, masks);
  EXPECT_EQ(gfx13::GetPixel(0, 0), 17);
}

TEST_F(ScreenTest, AwaitTwoRetracesMasksInterruptsOnlyWhileWaiting) {
  gfx_test::AdvanceTo(kPeriod / 3);
  const std::uint64_t masks = machine::Counters().interruptMasks;
  gfx13::AwaitTwoRetraces();
  EXPECT_EQ(machine::Counters().interruptMasks, masks + 1);
  EXPECT_TRUE(machine::InterruptsEnabled());
  // From kPeriod / 3 the next two retraces to begin are 1 and 2, so the wait ends at 2 * kPeriod.
  EXPECT_GE(machine::MachineTimeNs(), 2 * kPeriod);
  EXPECT_LT(machine::MachineTimeNs(), 2 * kPeriod + machine::kBusCycleNs);
}

TEST_F(ScreenTest, InitScreenEntersMode13hWithAnAlignedBackBuffer) {
  EXPECT_EQ(machine::VideoMode(), machine::kMode13h);
  ASSERT_TRUE(gfx13::HasBackBuffer());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(gfx13::BackBufferBytes()) % machine::kParagraph, 0u);
  EXPECT_EQ(gfx13::TextScaleX(), 1);
  EXPECT_EQ(gfx13::TextScaleY(), 1);
  EXPECT_EQ(gfx13::TextSpacing(), 1);
  EXPECT_EQ(gfx13::CurrentFont(), 1);
}

TEST_F(ScreenTest, CloseScreenReleasesTheBackBufferAndSetsTextMode) {
  // Measured while the back buffer is still allocated, so closing must raise it by exactly one
  // frame.
  const std::uint32_t free = machine::HeapFreeBytes();
  gfx13::CloseScreen();
  EXPECT_EQ(machine::HeapFreeBytes(), free + machine::kFrameSize);
  EXPECT_FALSE(gfx13::HasBackBuffer());
  EXPECT_EQ(machine::VideoMode(), machine::kModeText80);
  // Without a back buffer PutPixelBuf and Flip do nothing, and Flip does not wait.
  gfx13::PutPixelBuf(0, 0, 1);
  const std::uint64_t before = machine::MachineTimeNs();
  gfx13::Flip();
  EXPECT_EQ(machine::MachineTimeNs(), before);
  EXPECT_EQ(machine::Frame()[0], 0);
}

hosts::headless::HeadlessConfig WithHeap(std::uint32_t bytes) {
  hosts::headless::HeadlessConfig config;
  config.machine.heapSize = bytes;
  return config;
}

TEST(InitScreenHeap, BackBufferMustLeaveTheReserveFree) {
  struct Case {
    std::uint32_t heap;
    bool ok;
  };
  // The reserve is 4096 bytes. With kFrameSize + 4000 the buffer would fit but leave 4000 free, so
  // InitScreen refuses it; with kFrameSize + 4096 exactly the reserve remains, which is enough.
  for (const Case c : {Case{machine::kFrameSize + 4000, false}, Case{machine::kFrameSize + 4096, true}}) {
    testing_support::TestMachine machine(WithHeap(c.heap));
    gfx13::StartUp();
    // Moves the font off its default, so the check for font 1 below proves that InitScreen resets
    // it even when it fails.
    gfx13::SetFont(2);
    EXPECT_EQ(gfx13::InitScreen(), c.ok) << c.heap;
    EXPECT_EQ(gfx13::CurrentFont(), 1);
    EXPECT_EQ(gfx13::TextScaleX(), 1);
    EXPECT_EQ(gfx13::TextScaleY(), 1);
    EXPECT_EQ(gfx13::TextSpacing(), 1);
    EXPECT_EQ(gfx13::HasBackBuffer(), c.ok);
    EXPECT_EQ(machine::VideoMode(), c.ok ? machine::kMode13h : machine::kModeText80);
    EXPECT_EQ(machine::HeapFreeBytes(), c.ok ? c.heap - machine::kFrameSize : c.heap);
    // Set by hand so that the return to text mode is visible in the failed case too, where
    // InitScreen never left it.
    machine::SetVideoMode(machine::kMode13h);
    gfx13::CloseScreen();  // after a failed InitScreen: nothing to release, text mode still set
    EXPECT_EQ(machine::VideoMode(), machine::kModeText80);
    EXPECT_EQ(machine::HeapFreeBytes(), c.heap);
  }
}

TEST(InitScreenHeapDeathTest, NoRoomAtAllStopsWithHeapOverflow) {
  EXPECT_EXIT(
      {
        testing_support::TestMachine machine(WithHeap(60000));
        gfx13::InitScreen();
      },
      ::testing::ExitedWithCode(machine::kHeapOverflow), "");
}

TEST(GuardedAlloc, GivesBackABlockThatBreaksTheReserve) {
  // The first 160 bytes leave exactly 4096 free and are granted. Another 16 would leave 4080, so
  // that block goes back to the heap and the caller gets null, with the free count still at 4096.
  testing_support::TestMachine machine(WithHeap(4096 + 160));
  void* first = gfx13::GuardedAlloc(160);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(machine::HeapTopGap(), 4096u);
  EXPECT_EQ(gfx13::GuardedAlloc(16), nullptr);
  EXPECT_EQ(machine::HeapFreeBytes(), 4096u);
  gfx13::GuardedFree(first, 160);
  EXPECT_EQ(machine::HeapFreeBytes(), 4096u + 160u);
}

}  // namespace

namespace {

// The retrace waits of a flip and a fade run their status reads in one step; poll by poll they
// end at the same machine time with the same bus cycles and instructions, on every preset.
struct WaitRun {
  std::uint64_t ns = 0;
  std::uint64_t busCycles = 0;
  std::uint64_t instructions = 0;
};

WaitRun FlipAndFade(machine::Pc pc, bool stepwise) {
  hosts::headless::HeadlessConfig config;
  config.machine.pc = pc;
  testing_support::TestMachine m(config);
  gfx13::StartUp();
  EXPECT_TRUE(gfx13::InitScreen());
  // Both runs start from the same instant; otherwise their end times could not be compared.
  machine::host::AdvanceTo(3'333'333);  // inside a refresh period, past its pulse
  machine::SetStepwisePolls(stepwise);
  gfx13::Flip();
  gfx13::Palette target{};
  target.fill(40);
  gfx13::FadeIn(target);
  gfx13::Flip();
  machine::SetStepwisePolls(false);
  // Taken before CloseScreen, so that the totals cover start-up, the two flips and the fade but
  // not the closing.
  const WaitRun run{machine::MachineTimeNs(), machine::Counters().busCycles, machine::Counters().instructions};
  gfx13::CloseScreen();
  return run;
}

TEST(RetraceWaits, OneStepAndPollByPollAgreeOnEveryPreset) {
  for (const machine::Pc pc : {machine::Pc::kUnlimited, machine::Pc::k386sx16, machine::Pc::k486dx2_66}) {
    SCOPED_TRACE(std::string(machine::CostsOf(pc).name));
    const WaitRun stepwise = FlipAndFade(pc, true);
    const WaitRun fast = FlipAndFade(pc, false);
    EXPECT_EQ(fast.ns, stepwise.ns);
    EXPECT_EQ(fast.busCycles, stepwise.busCycles);
    EXPECT_EQ(fast.instructions, stepwise.instructions);
  }
}

}  // namespace

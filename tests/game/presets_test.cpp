// The worm slows as it grows: a frame's machine time on each PC preset, by worm length, from
// the cost table of docs/ARCHITECTURE.md. Machine time is deterministic, so every figure is
// exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "game/entry.h"
#include "game/play.h"
#include "game/state.h"
#include "gfx13/gfx13.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "pacer/pacer.h"
#include "game_fixture.h"
#include "test_machine.h"
#include "worm_layout.h"

namespace {

using machine::Pc;

// The cost table: nanoseconds of an instruction and of a video memory access.
struct Costs {
  Pc pc;
  std::uint64_t instructionNs;
  std::uint64_t videoNs;
};
constexpr std::array<Costs, 5> kTable = {{
    {Pc::kUnlimited, 0, 0},
    {Pc::k386sx16, 333, 750},
    {Pc::k386dx33, 143, 500},
    {Pc::k486dx2_66, 38, 100},
    {Pc::kPentium90, 17, 100},
}};
constexpr int kLengths[] = {50, 1000, 3000, 5999};

// The documented work: a body entry is 40 instructions and its pixel, the self-collision scan
// after the body step 8 instructions an entry (the one before it runs only when the head meets
// a colour); a pass of the delay's spin is 7 instructions and its byte read, each millisecond
// of the delay 8 instructions and the tick watch's read. A frame beside them reads the head's
// cell, blacks out the tail's and tests the keys twice.
std::uint64_t DelayNs(const Costs& c, std::uint64_t loopsPerMs) {
  const std::uint64_t bus = machine::kBusCycleNs;
  return 2 * bus + 10 * (loopsPerMs * (bus + 7 * c.instructionNs) + 8 * c.instructionNs + bus);
}
std::uint64_t FrameNs(const Costs& c, std::uint64_t loopsPerMs, int length) {
  const auto l = static_cast<std::uint64_t>(length);
  return 2 * machine::kBusCycleNs + DelayNs(c, loopsPerMs) + (l + 2) * c.videoNs +
         (40 * l + 8 * (l - 1)) * c.instructionNs;
}

// A fresh machine of that preset with the screen on, the pictures installed and the delay
// calibrated.
class PresetMachine {
 public:
  explicit PresetMachine(Pc pc) : machine_(Config(pc)) {
    game::ResetState();
    pacer::ResetPacer();
    pacer::InitPacer();
    EXPECT_TRUE(gfx13::InitScreen());
    for (int k = 1; k <= game::kBonusPictures; ++k) {
      const auto [w, h] = testing_support::kPictureSizes[k];
      gfx13::Sprite* picture = gfx13::NewSprite(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
      std::fill_n(gfx13::SpritePixels(picture), w * h, 40);
      game::SetBonusSprite(k, picture);
    }
    pacer::DelayMs(0);
  }
  ~PresetMachine() {
    for (int k = 1; k <= game::kBonusPictures; ++k) game::SetBonusSprite(k, nullptr);
  }
  PresetMachine(const PresetMachine&) = delete;
  PresetMachine& operator=(const PresetMachine&) = delete;

 private:
  static hosts::headless::HeadlessConfig Config(Pc pc) {
    hosts::headless::HeadlessConfig config;
    config.machine.pc = pc;
    return config;
  }
  testing_support::TestMachine machine_;
};

// Machine time of the second frame of a worm laid out at `length`.
std::uint64_t MeasureFrame(int length) {
  testing_support::LayOutWorm(length);
  EXPECT_EQ(game::RunFrame(), game::FrameEnd::kNone);
  const std::uint64_t start = machine::MachineTimeNs();
  EXPECT_EQ(game::RunFrame(), game::FrameEnd::kNone);
  return machine::MachineTimeNs() - start;
}

TEST(PresetFrames, FrameTimeFollowsTheCostTableAtEveryLength) {
  for (const Costs& c : kTable) {
    SCOPED_TRACE(std::string(machine::CostsOf(c.pc).name));
    PresetMachine pc(c.pc);
    EXPECT_EQ(machine::CostsOf(c.pc).instructionNs, c.instructionNs);
    EXPECT_EQ(machine::CostsOf(c.pc).videoAccessNs, c.videoNs);
    const std::uint32_t loops = pacer::LoopsPerMs();
    std::uint64_t previous = 0;
    for (const int length : kLengths) {
      SCOPED_TRACE("Length " + std::to_string(length));
      const std::uint64_t frame = MeasureFrame(length);
      EXPECT_EQ(frame, FrameNs(c, loops, length));
      if (c.pc == Pc::kUnlimited) {
        EXPECT_EQ(frame, 10'004'000u);
      } else {
        EXPECT_GT(frame, previous);
      }
      previous = frame;
    }
  }
}

// The delay is calibrated on the same machine: whatever a pass costs, DelayMs(10) lasts 10 ms
// to within a pass per millisecond and the calibration's 55 ms per tick of 54.925 ms.
TEST(PresetFrames, DelayOfTenMillisecondsLastsTenOnEveryPreset) {
  for (const Costs& c : kTable) {
    SCOPED_TRACE(std::string(machine::CostsOf(c.pc).name));
    PresetMachine pc(c.pc);
    const std::uint64_t start = machine::MachineTimeNs();
    pacer::DelayMs(10);
    const std::uint64_t delay = machine::MachineTimeNs() - start;
    EXPECT_EQ(delay, DelayNs(c, pacer::LoopsPerMs()));
    EXPECT_NEAR(static_cast<double>(delay), 10e6, 10e6 * 0.005);
    // Slower passes, fewer of them a millisecond.
    EXPECT_GT(pacer::LoopsPerMs(), 0u);
    EXPECT_LE(pacer::LoopsPerMs(), 999u);
  }
}

}  // namespace

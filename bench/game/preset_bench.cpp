// The PC presets' own figures, in machine time: a mode 13h pixel loop and the delay's compare
// loop (the calibration of the machine model), the start of a game, DelayMs(10), and a
// frame's time by the worm's length. Machine time is deterministic: nothing here depends on
// the host, and nothing is asserted.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "game/entry.h"
#include "game/play.h"
#include "game/state.h"
#include "gfx13/gfx13.h"
#include "machine/clock.h"
#include "pacer/pacer.h"
#include "test_machine.h"
#include "worm_layout.h"

namespace {

using machine::Pc;

constexpr Pc kPresets[] = {Pc::k386sx16, Pc::k386dx33, Pc::k486dx2_66, Pc::kPentium90, Pc::kUnlimited};
constexpr int kLengths[] = {50, 1000, 3000, 5999};
constexpr std::array<std::pair<int, int>, 3> kPictureSizes = {{{36, 41}, {26, 39}, {30, 40}}};

double Ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

template <typename Step>
std::uint64_t Timed(Step step) {
  const std::uint64_t start = machine::MachineTimeNs();
  step();
  return machine::MachineTimeNs() - start;
}

struct Row {
  double screenMs = 0;      // the pixel loop over the whole screen
  std::uint32_t loopsPerMs = 0;
  double startMs = 0;       // DrawPlayfieldFrame: the back buffer cleared, the frame drawn, flipped
  double delayMs = 0;       // DelayMs(10)
  std::array<double, 4> frameMs{};
};

Row Measure(Pc pc) {
  hosts::headless::HeadlessConfig config;
  config.machine.pc = pc;
  testing_support::TestMachine machine(config);
  Row row;
  game::ResetState();
  pacer::ResetPacer();
  pacer::InitPacer();
  gfx13::StartUp();
  gfx13::InitScreen();
  for (int k = 1; k <= 3; ++k) {
    const auto [w, h] = kPictureSizes[k - 1];
    gfx13::Sprite* picture = gfx13::NewSprite(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
    std::fill_n(gfx13::SpritePixels(picture), w * h, 40);
    game::SetBonusSprite(k, picture);
  }
  // The pixel loop: a PutPixel call and the loop's step for every pixel of the screen.
  row.screenMs = Ms(Timed([] {
    machine::Work(std::uint64_t{machine::kFrameSize} * (gfx13::kPixelCallWork + 3));
    for (std::int16_t y = 0; y < machine::kScreenHeight; ++y) {
      for (std::int16_t x = 0; x < machine::kScreenWidth; ++x) gfx13::PutPixel(x, y, 7);
    }
  }));
  pacer::DelayMs(0);
  row.loopsPerMs = pacer::LoopsPerMs();
  row.startMs = Ms(Timed(game::DrawPlayfieldFrame));
  row.delayMs = Ms(Timed([] { pacer::DelayMs(10); }));
  for (std::size_t i = 0; i < std::size(kLengths); ++i) {
    testing_support::LayOutWorm(kLengths[i]);
    game::RunFrame();
    row.frameMs[i] = Ms(Timed(game::RunFrame));
  }
  for (int k = 1; k <= 3; ++k) game::SetBonusSprite(k, nullptr);
  return row;
}

}  // namespace

int main() {
  std::printf("%-11s %8s %8s %8s %10s %9s", "preset", "us/instr", "us/video", "screen", "loops/ms", "game start");
  std::printf(" %8s", "delay");
  for (const int l : kLengths) std::printf(" %13s", ("Length " + std::to_string(l)).c_str());
  std::printf("\n");
  for (const Pc pc : kPresets) {
    const machine::PcCosts& c = machine::CostsOf(pc);
    const Row r = Measure(pc);
    std::printf("%-11.*s %8.3f %8.3f %6.1fms %10u %8.1fms %6.3fms", static_cast<int>(c.name.size()), c.name.data(),
                c.instructionNs / 1e3, c.videoAccessNs / 1e3, r.screenMs, r.loopsPerMs, r.startMs, r.delayMs);
    for (const double f : r.frameMs) std::printf(" %6.3fms %4.0f/s", f, 1000.0 / f);
    std::printf("\n");
  }
  std::printf("\nscreen: a PutPixel loop over the 320 x 200 screen; loops/ms: passes of the delay's compare loop a\n"
              "millisecond (its calibration); game start: the playing field drawn and flipped; Length N: a frame\n"
              "of play and the frames a second it allows.\n");
}

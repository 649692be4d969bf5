// The host CPU cost of one frame of play, everything but the body step's delay, by PC preset
// (0 unlimited, 1 386sx-16, 3 486dx2-66) and worm length.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "game/entry.h"
#include "game/play.h"
#include "game/state.h"
#include "gfx13/gfx13.h"
#include "machine/vga.h"
#include "test_machine.h"
#include "worm_layout.h"

namespace {

// Argument 0: the PC preset (machine::Pc); argument 1: the worm's length.
void BM_Frame(benchmark::State& st) {
  hosts::headless::HeadlessConfig config;
  config.machine.pc = static_cast<machine::Pc>(st.range(0));
  testing_support::TestMachine machine(config);
  if (!gfx13::InitScreen()) {
    st.SkipWithError("no screen");
    return;
  }
  constexpr std::array<std::pair<int, int>, 3> kSizes = {{{36, 41}, {26, 39}, {30, 40}}};
  for (int k = 1; k <= 3; ++k) {
    const auto [pw, ph] = kSizes[k - 1];
    gfx13::Sprite* picture = gfx13::NewSprite(static_cast<std::uint16_t>(pw), static_cast<std::uint16_t>(ph));
    // Colour 40 throughout leaves no pixel at 0, the transparent value, so a picture drawn in the
    // frame costs its full area.
    std::memset(gfx13::SpritePixels(picture), 40, static_cast<std::size_t>(pw * ph));
    game::SetBonusSprite(k, picture);
  }
  game::SetBodyStepDelay(false);
  testing_support::LayOutWorm(static_cast<int>(st.range(1)));
  // The snapshot of state and screen must come after the worm is laid out and before the trial
  // frame below, which changes both.
  const auto saved = std::make_unique<game::GameState>(game::State());
  std::array<std::uint8_t, machine::kFrameSize> screen{};
  std::memcpy(screen.data(), machine::Frame(), screen.size());

  // One untimed frame proves that the layout survives a step; otherwise the loop would time the
  // end of a game instead of play.
  if (game::RunFrame() != game::FrameEnd::kNone) {
    st.SkipWithError("the laid-out frame ended the game");
    return;
  }
  for (auto _ : st) {
    st.PauseTiming();
    // Every pass replays the same frame: without putting back both state and screen, the worm
    // would move on from pass to pass and meet its own earlier drawing. The copying is kept out of
    // the timing.
    game::State() = *saved;
    std::memcpy(machine::Frame(), screen.data(), screen.size());
    st.ResumeTiming();
    benchmark::DoNotOptimize(game::RunFrame());
  }
  game::SetBodyStepDelay(true);
  for (int k = 1; k <= 3; ++k) game::SetBonusSprite(k, nullptr);
}
// Three presets by three lengths give nine runs.
BENCHMARK(BM_Frame)
    ->ArgNames({"pc", "length"})
    ->ArgsProduct({{0, 1, 3}, {50, 3000, 5999}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

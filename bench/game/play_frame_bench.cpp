// The cost of one frame of play, everything but the body step's delay, by worm length.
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

namespace {

std::uint8_t BodyColour(int entry) {
  const int phase = (entry - 1) % 22;
  return static_cast<std::uint8_t>(phase < 11 ? 91 + 2 * phase : 109 - 2 * (phase - 11));
}

// Cell j of a path that winds row by row from (280, 40), 241 cells a row.
std::pair<std::int16_t, std::int16_t> PathCell(int j) {
  const int row = j / 241;
  const int column = j % 241;
  const int x = row % 2 == 0 ? 280 - column : 40 + column;
  return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(40 + row)};
}

// A worm of `length` entries in mid-game: its body winds over the upper field, its head moves
// right into free field, a picture lies away from the tail, and no key waits.
void LayOutWorm(int length) {
  game::SetUpGame();
  game::GameState& s = game::State();
  game::Worm& w = s.worm;
  w.Length = static_cast<std::int16_t>(length);
  for (int k = 2; k <= length + 1; ++k) {
    const auto [x, y] = PathCell(k - 2);
    w.X[k] = x;
    w.Y[k] = y;
    gfx13::PutPixel(x, y, BodyColour(k <= length ? k : length));
  }
  w.X[1] = static_cast<std::int16_t>(w.X[2] + 1);
  w.Y[1] = w.Y[2];
  w.PrevX[1] = w.X[2];
  w.PrevY[1] = w.Y[2];
  for (int k = 2; k <= length; ++k) {
    w.PrevX[k] = w.X[k + 1];
    w.PrevY[k] = w.Y[k + 1];
  }
  const auto [nx, ny] = PathCell(length);
  w.PrevX[length + 1] = nx;
  w.PrevY[length + 1] = ny;
  s.GraceCount = 2;
  gfx13::Sprite* picture = game::BonusSprite(1);
  picture->x = 100;
  picture->y = 120;
  gfx13::DrawSprite(picture);
  s.BonusShown = true;
  s.CurrentBonus = 1;
}

void BM_Frame(benchmark::State& st) {
  testing_support::TestMachine machine;
  if (!gfx13::InitScreen()) {
    st.SkipWithError("no screen");
    return;
  }
  constexpr std::array<std::pair<int, int>, 3> kSizes = {{{36, 41}, {26, 39}, {30, 40}}};
  for (int k = 1; k <= 3; ++k) {
    const auto [pw, ph] = kSizes[k - 1];
    gfx13::Sprite* picture = gfx13::NewSprite(static_cast<std::uint16_t>(pw), static_cast<std::uint16_t>(ph));
    std::memset(gfx13::SpritePixels(picture), 40, static_cast<std::size_t>(pw * ph));
    game::SetBonusSprite(k, picture);
  }
  game::SetBodyStepDelay(false);
  LayOutWorm(static_cast<int>(st.range(0)));
  const auto saved = std::make_unique<game::GameState>(game::State());
  std::array<std::uint8_t, machine::kFrameSize> screen{};
  std::memcpy(screen.data(), machine::Frame(), screen.size());

  if (game::RunFrame() != game::FrameEnd::kNone) {
    st.SkipWithError("the laid-out frame ended the game");
    return;
  }
  for (auto _ : st) {
    st.PauseTiming();
    game::State() = *saved;
    std::memcpy(machine::Frame(), screen.data(), screen.size());
    st.ResumeTiming();
    benchmark::DoNotOptimize(game::RunFrame());
  }
  game::SetBodyStepDelay(true);
  for (int k = 1; k <= 3; ++k) game::SetBonusSprite(k, nullptr);
}
BENCHMARK(BM_Frame)->Arg(50)->Arg(3000)->Arg(5999)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

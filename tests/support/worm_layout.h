// Test support: a worm of any length laid out in mid-game, for frame-time tests and benchmarks.
#pragma once

#include <cstdint>
#include <utility>

#include "game/entry.h"
#include "game/play.h"
#include "game/state.h"
#include "gfx13/gfx13.h"

namespace testing_support {

// The colour of body entry i: 91, 93 .. 111, 109 .. 89, then again.
inline std::uint8_t WormColour(int entry) {
  const int phase = (entry - 1) % 22;
  return static_cast<std::uint8_t>(phase < 11 ? 91 + 2 * phase : 109 - 2 * (phase - 11));
}

// Cell j of a path that winds row by row from (280, 40), 241 cells a row.
inline std::pair<std::int16_t, std::int16_t> WormPathCell(int j) {
  const int row = j / 241;
  const int column = j % 241;
  const int x = row % 2 == 0 ? 280 - column : 40 + column;
  return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(40 + row)};
}

// A worm of `length` entries in mid-game: its body winds over the upper field, its head moves
// right into free field, bonus picture 1 (which must be installed) lies away from the tail,
// and no key waits. The game must be set up; its frames run from here without an end for
// ten frames.
inline void LayOutWorm(int length) {
  game::SetUpGame();
  game::GameState& s = game::State();
  game::Worm& w = s.worm;
  w.Length = static_cast<std::int16_t>(length);
  for (int k = 2; k <= length + 1; ++k) {
    const auto [x, y] = WormPathCell(k - 2);
    w.X[k] = x;
    w.Y[k] = y;
    machine::Frame()[y * machine::kScreenWidth + x] = WormColour(k <= length ? k : length);
  }
  w.X[1] = static_cast<std::int16_t>(w.X[2] + 1);
  w.Y[1] = w.Y[2];
  w.PrevX[1] = w.X[2];
  w.PrevY[1] = w.Y[2];
  for (int k = 2; k <= length; ++k) {
    w.PrevX[k] = w.X[k + 1];
    w.PrevY[k] = w.Y[k + 1];
  }
  const auto [nx, ny] = WormPathCell(length);
  w.PrevX[length + 1] = nx;
  w.PrevY[length + 1] = ny;
  s.GraceCount = 2;
  gfx13::Sprite* picture = game::BonusSprite(1);
  picture->x = 100;
  picture->y = 120;
  gfx13::DrawSprite(picture);
  s.BonusShown = true;
  s.CurrentBonus = 1;
  s.ShownScore = s.Score;
}

}  // namespace testing_support

// The game state shared by play, bonus pictures and the game end. One instance lives for the
// whole run; StartGame sets most of it afresh.
#pragma once

#include <array>
#include <cstdint>

#include "platform/text.h"

namespace game {

using platform::BoundedText;

inline constexpr int kWormCapacity = 6000;  // entries of each worm array, indexed 1..6000

struct Worm {
  std::int16_t Length = 0;  // body entries; entry Length + 1 is the spare entry
  // Index 0 is unused so that entry 1 (the head) is X[1].
  std::array<std::int16_t, kWormCapacity + 1> X{};
  std::array<std::int16_t, kWormCapacity + 1> Y{};
  std::array<std::int16_t, kWormCapacity + 1> PrevX{};
  std::array<std::int16_t, kWormCapacity + 1> PrevY{};
};

// A heading, held as one of the words "right", "left", "up", "down".
using Direction = BoundedText;
// 1, 2 or 3 for the three bonus pictures, 0 for none.
using BonusKind = std::int16_t;

struct GameState {
  std::int16_t Score = 0;
  std::int16_t ShownScore = 0;
  BoundedText ScoreBoxText;
  bool WallHit = false;
  bool BonusShown = false;
  BonusKind CurrentBonus = 0;
  std::int16_t GraceCount = 0;
  Direction Heading{"right"};
  Direction LastHeading{"right"};
  std::uint8_t LastKey = 97;
  std::uint16_t BodyColor = 0;
  bool ColorRising = false;
  Worm worm;
};

// The one game state of the run.
GameState& State();
// Back to the state at program start (for tests).
void ResetState();

}  // namespace game

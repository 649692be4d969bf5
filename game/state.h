// The game state shared by play, bonus pictures and the game end. One instance lives for the
// whole run; StartGame sets most of it afresh.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "machine/text.h"

namespace game {

using machine::BoundedText;

inline constexpr int kWormCapacity = 6000;  // entries of each worm array, indexed 1..6000
inline constexpr std::int16_t kStartX = 100;  // every game starts with the whole worm here
inline constexpr std::int16_t kStartY = 100;
inline constexpr std::int16_t kStartLength = 50;

using WormArray = std::array<std::int16_t, kWormCapacity + 1>;

// Start values before the first game: the spare entry of a fresh worm and every previous
// cell lie on the start cell, so the first frames erase and compare inside the open field.
constexpr WormArray StartEntries(std::int16_t start, bool all) {
  WormArray entries{};
  for (int i = 1; i <= kWormCapacity; ++i) {
    if (all || i == kStartLength + 1) entries[i] = start;
  }
  return entries;
}

struct Worm {
  std::int16_t Length = 0;  // body entries; entry Length + 1 is the spare entry
  // Index 0 is unused so that entry 1 (the head) is X[1].
  WormArray X = StartEntries(kStartX, false);
  WormArray Y = StartEntries(kStartY, false);
  WormArray PrevX = StartEntries(kStartX, true);
  WormArray PrevY = StartEntries(kStartY, true);
};

// A heading, held as one of the words "right", "left", "up", "down".
using Direction = BoundedText;
inline constexpr std::string_view kRight = "right";
inline constexpr std::string_view kLeft = "left";
inline constexpr std::string_view kUp = "up";
inline constexpr std::string_view kDown = "down";

// 1, 2 or 3 for the three bonus pictures, 0 for none.
using BonusKind = std::int16_t;

// The field's black and the white of all texts.
inline constexpr std::uint8_t kBlack = 0;
inline constexpr std::uint8_t kWhite = 255;

// The key code that no step acts on, put in LastKey at the start and after a pause.
inline constexpr std::uint8_t kNoKey = 97;

struct GameState {
  std::int16_t Score = 0;
  std::int16_t ShownScore = 0;
  BoundedText ScoreBoxText;
  bool WallHit = false;
  bool BonusShown = false;
  BonusKind CurrentBonus = 0;
  std::int16_t GraceCount = 0;
  Direction Heading{kRight};
  Direction LastHeading{kRight};
  std::uint8_t LastKey = kNoKey;
  std::uint16_t BodyColor = 0;
  bool ColorRising = false;
  Worm worm;
};

// The worm's colour pulse runs over the odd colours between these two.
inline constexpr std::uint16_t kBodyLowColour = 89;
inline constexpr std::uint16_t kBodyHighColour = 111;

// One step of the pulse: 2 up while rising, 2 down while falling, turning at either end.
inline void StepBodyColour(std::uint16_t& colour, bool& rising) {
  if (rising) {
    colour = static_cast<std::uint16_t>(colour + 2);
    if (colour == kBodyHighColour) rising = false;
  } else {
    colour = static_cast<std::uint16_t>(colour - 2);
    if (colour == kBodyLowColour) rising = true;
  }
}
inline void StepBodyColour(GameState& s) { StepBodyColour(s.BodyColor, s.ColorRising); }

// The one game state of the run.
GameState& State();
// Back to the state at program start (for tests).
void ResetState();

}  // namespace game

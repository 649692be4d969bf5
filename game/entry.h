// The program's entry and phase loop.
#pragma once

#include "gfx13/gfx13.h"

namespace game {

inline constexpr int kBonusPictures = 3;

// Runs the program from the command line to its end; does not return.
[[noreturn]] void RunProgram();

// The "/top10" confirmation: true for 'K', false for 'E'.
bool ConfirmTop10Reset();

// The bonus pictures 1..3, owned by the entry while the graphics are on.
gfx13::Sprite* BonusSprite(int kind);
// Puts a picture in place of bonus picture `kind` (the start-up does; tests do too).
void SetBonusSprite(int kind, gfx13::Sprite* sprite);

}  // namespace game

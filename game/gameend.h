// The game end: the wall penalty, the last picture and worm once more, and the name entry
// for a score that earns a place in the table.
#pragma once

#include "game/scores.h"

namespace game {

inline constexpr int kMaxNameLength = 9;

// Settles the score, redraws the last picture and the worm, and enters a qualifying score
// with the player's name into the table. A quit request during the name entry leaves the
// table as it is.
void EndGame(ScoreTable& table);
// Reads the player's name (1 to 9 characters) into NewName; on a quit request it returns at
// once with what was typed so far.
void EnterName();
// The name being typed, or the last one entered.
const BoundedText& NewName();

}  // namespace game

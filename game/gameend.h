// The game end: the wall penalty, the last picture and worm once more, and the name entry
// for a score that earns a place in the table.
#pragma once

#include "game/scores.h"

namespace game {

void EndGame(ScoreTable& table);
// Reads the player's name (1 to 9 characters) into the name being typed.
void EnterName();
const BoundedText& NewName();

}  // namespace game

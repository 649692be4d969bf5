// The bonus pictures on the playing field: placing, repairing and collecting them.
#pragma once

namespace game {

// Places a new picture at a random place and draws it, when none is shown.
void SpawnBonus();
// Draws the shown picture again while the worm's tail entry lies next to it.
void RefreshBonus();
// The head has landed on the picture: a point, the picture blacked out, the worm 30 longer.
void CollectBonus();

}  // namespace game

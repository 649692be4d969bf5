// The bonus pictures on the playing field: placing, repairing and collecting them.
#pragma once

namespace game {

void SpawnBonus();
void RefreshBonus();
void CollectBonus();

}  // namespace game

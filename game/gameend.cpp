#include "game/gameend.h"

namespace game {

void EndGame(ScoreTable&) {}

}  // namespace game

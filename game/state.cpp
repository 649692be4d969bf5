#include "game/state.h"

namespace game {
namespace {
GameState state;  // the game state of the run
}

GameState& State() { return state; }

void ResetState() { state = GameState{}; }

}  // namespace game

#include "game/state.h"

namespace game {
namespace {
GameState state;  // the game state of the run
}

GameState& State() { return state; }

void ResetState() { state = GameState{}; }

void StepBodyColour(GameState& s) {
  if (s.ColorRising) {
    s.BodyColor = static_cast<std::uint16_t>(s.BodyColor + 2);
    if (s.BodyColor == kBodyHighColour) s.ColorRising = false;
  } else {
    s.BodyColor = static_cast<std::uint16_t>(s.BodyColor - 2);
    if (s.BodyColor == kBodyLowColour) s.ColorRising = true;
  }
}

}  // namespace game

// One game of the worm: the playing-field frame, the set-up and the frame loop.
#pragma once

namespace game {

// Clears the back buffer, draws the 30 nested frame rectangles into it and flips it.
void DrawPlayfieldFrame();
// Sets up a game and runs it until the worm dies or the player presses Esc.
void StartGame();
// The frame loop.
void RunGame();

}  // namespace game

// One game of the worm: the playing-field frame, the set-up and the frame loop.
#pragma once

namespace game {

// Clears the back buffer, draws the 30 nested frame rectangles into it and flips it.
void DrawPlayfieldFrame();
// Sets up a game and runs it until the worm dies or the player presses Esc.
void StartGame();
// The frame loop: RunFrame until a frame ends the game.
void RunGame();

// How a frame ended.
enum class FrameEnd {
  kNone,             // the game goes on
  kBodyBeforeStep,   // the head's cell showed a body segment (before the body step)
  kWall,             // the head reached the wall line
  kBodyAfterStep,    // the head met a segment's cell of the frame's start (after the body step)
  kEscape,           // Esc, or the program is asked to end
};

// The set-up of StartGame, without running the game.
void SetUpGame();
// One frame of the loop.
FrameEnd RunFrame();

// Benchmarks only: false leaves out the body step's DelayMs(10), so a frame's own work can be
// timed. On by default; the program never changes it.
void SetBodyStepDelay(bool on);

}  // namespace game

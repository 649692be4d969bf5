// The title screen and the title menu with its TOP 10 view.
#pragma once

#include "game/scores.h"
#include "gfx13/gfx13.h"

namespace game {

enum class MenuChoice { Play, Quit };

// Draws the playing-field frame while the palette is black, then fades in to `palette`.
void ShowTitleScreen(const gfx13::Palette& palette);
// Runs the menu until a game is chosen or the player quits.
MenuChoice RunMenu(const ScoreTable& table);
void DrawMenu(int menuSelection);
void ShowTop10(const ScoreTable& table);

}  // namespace game

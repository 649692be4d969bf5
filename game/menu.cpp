#include "game/menu.h"

#include "game/play.h"
#include "platform/keyboard.h"

namespace game {

void ShowTitleScreen(const gfx13::Palette& palette) {
  DrawPlayfieldFrame();
  gfx13::FadeIn(palette);
}

MenuChoice RunMenu(const ScoreTable&) {
  platform::ReadKey();
  return MenuChoice::Quit;
}

}  // namespace game

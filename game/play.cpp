#include "game/play.h"

#include "gfx13/gfx13.h"

namespace game {

void DrawPlayfieldFrame() {
  for (std::int16_t y = 0; y < 200; ++y) {
    for (std::int16_t x = 0; x < 320; ++x) gfx13::PutPixelBuf(x, y, 0);
  }
  gfx13::Flip();
}

void StartGame() {}

}  // namespace game

// Draws every code of a font with DrawChar on a headless machine and writes the screen as a
// PNG: glyph_sheet OUT.png [FONT]. Codes run left to right, 16 to a row, on a 12 x 12 grid.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gfx13/gfx13.h"
#include "hosts/headless/host.h"
#include "hosts/png.h"
#include "machine/vga.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: glyph_sheet OUT.png [FONT]\n");
    return 2;
  }
  const int font = argc > 2 ? std::atoi(argv[2]) : 1;
  hosts::headless::Start({});
  gfx13::StartUp();
  if (!gfx13::InitScreen()) return 1;
  gfx13::SetColor(1, 20, 20, 28);
  gfx13::SetColor(255, 63, 63, 63);
  gfx13::SetFont(static_cast<std::uint16_t>(font));
  constexpr int kCell = 12;
  constexpr int kLeft = (machine::kScreenWidth - 16 * kCell) / 2;
  constexpr int kTop = 4;
  for (int code = 0; code < 256; ++code) {
    const auto x = static_cast<std::int16_t>(kLeft + (code % 16) * kCell);
    const auto y = static_cast<std::int16_t>(kTop + (code / 16) * kCell);
    gfx13::FillBox(static_cast<std::int16_t>(x - 1), static_cast<std::int16_t>(y - 1),
                   static_cast<std::int16_t>(x + 8), static_cast<std::int16_t>(y + 8), 1);
    gfx13::DrawChar(static_cast<std::uint8_t>(code), x, y, 255);
  }
  return hosts::WriteFramePng(argv[1], machine::Frame(), machine::DacTable()) ? 0 : 1;
}

#include <bit>

#include "gfx13/gfx13.h"
#include "machine/bios.h"

namespace gfx13 {
namespace {

constexpr std::uint8_t kFirstTableCode = 32;  // the library's tables start at the space
constexpr std::uint32_t kGlyphBitWork = 6;       // a bit's shift, test and the loops round it

const std::uint8_t* Glyph(std::uint8_t code) {
  const std::uint16_t font = code < kFirstTableCode ? 1 : CurrentFont();
  if (font == 2 || font == 3) {
    // Codes above 127 have no entry in the library's tables: they come from the ROM table.
    if (code < kFirstTableCode + kFontGlyphs) {
      return LibraryFonts() + ((font - 2) * kFontGlyphs + (code - kFirstTableCode)) * 8;
    }
  }
  return machine::RomFont() + code * 8;
}

}  // namespace

void DrawChar(std::uint8_t code, std::int16_t x, std::int16_t y, std::uint8_t colour) {
  const std::uint8_t* glyph = Glyph(code);
  const int scaleX = TextScaleX();
  const int scaleY = TextScaleY();
  int setBits = 0;
  for (int r = 0; r < 8; ++r) setBits += std::popcount(glyph[r]);
  machine::Work(static_cast<std::uint64_t>(scaleX * scaleY) * (64 * kGlyphBitWork + static_cast<std::uint64_t>(setBits) * kPixelCallWork));
  for (int r = 0; r < 8; ++r) {
    for (int j = 0; j < scaleY; ++j) {
      for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < scaleX; ++i) {
          if ((glyph[r] >> (7 - k)) & 1) {
            PutPixel(static_cast<std::int16_t>(x + k * scaleX + i), static_cast<std::int16_t>(y + r * scaleY + j),
                     colour);
          }
        }
      }
    }
  }
}

void DrawText(const BoundedText& text, std::int16_t x, std::int16_t y, std::uint8_t colour) {
  std::int16_t pen = x;
  for (int i = 0; i < text.length; ++i) {
    DrawChar(text.Code(i), pen, y, colour);
    pen = static_cast<std::int16_t>(pen + 8 * TextScaleX() + TextSpacing());
  }
}

}  // namespace gfx13

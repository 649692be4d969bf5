// Reading glyphs of the three fonts as 8 row bytes.
#pragma once

#include <array>
#include <cstdint>

#include "gfx13/gfx13.h"
#include "machine/bios.h"

namespace fonts_test {

using Glyph = std::array<std::uint8_t, 8>;

inline Glyph Copy(const std::uint8_t* bytes) {
  Glyph glyph{};
  for (int r = 0; r < 8; ++r) glyph[r] = bytes[r];
  return glyph;
}

// Font 1, any code 0..255.
inline Glyph Rom(int code) { return Copy(machine::RomFont() + 8 * code); }

// Font 2 or 3, codes 32..127.
inline Glyph Library(int font, int code) {
  return Copy(gfx13::LibraryFonts() + ((font - 2) * gfx13::kFontGlyphs + (code - 32)) * 8);
}

inline bool Blank(const Glyph& glyph) {
  for (std::uint8_t row : glyph) {
    if (row != 0) return false;
  }
  return true;
}

// The columns that hold a set pixel in any row, as a row byte.
inline std::uint8_t ColumnsUsed(const Glyph& glyph) {
  std::uint8_t used = 0;
  for (std::uint8_t row : glyph) used = static_cast<std::uint8_t>(used | row);
  return used;
}

// Column c (0 leftmost) read top to bottom, row 0 as bit 7.
inline std::uint8_t Column(const Glyph& glyph, int c) {
  std::uint8_t bits = 0;
  for (int r = 0; r < 8; ++r) {
    if ((glyph[r] >> (7 - c)) & 1) bits = static_cast<std::uint8_t>(bits | (0x80 >> r));
  }
  return bits;
}

inline int PixelCount(const Glyph& glyph) {
  int count = 0;
  for (std::uint8_t row : glyph) {
    for (int k = 0; k < 8; ++k) count += (row >> k) & 1;
  }
  return count;
}

}  // namespace fonts_test

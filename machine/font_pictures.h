// Font glyphs drawn as text pictures ('#' a set pixel, '.' a clear one), turned into the
// 8-bytes-per-glyph table format at compile time: row 0 first, bit 7 the leftmost pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace machine {

inline constexpr int kGlyphSide = 8;  // rows per glyph, and pixels per row

// One glyph: its character code and its eight rows, top first.
struct GlyphPicture {
  std::uint8_t code;
  std::array<std::string_view, kGlyphSide> rows;
};

constexpr bool WellDrawn(const GlyphPicture& picture) {
  for (std::string_view row : picture.rows) {
    if (row.size() != kGlyphSide) return false;
    for (char c : row) {
      if (c != '#' && c != '.') return false;
    }
  }
  return true;
}

// True when every picture is well drawn and the codes run firstCode, firstCode + 1, ... in order.
template <std::size_t N>
constexpr bool WellFormedFont(const std::array<GlyphPicture, N>& pictures, int firstCode) {
  for (std::size_t i = 0; i < N; ++i) {
    if (pictures[i].code != firstCode + static_cast<int>(i) || !WellDrawn(pictures[i])) return false;
  }
  return true;
}

constexpr std::uint8_t RowByte(std::string_view row) {
  std::uint8_t byte = 0;
  for (int k = 0; k < kGlyphSide; ++k) {
    if (row[static_cast<std::size_t>(k)] == '#') byte = static_cast<std::uint8_t>(byte | (0x80 >> k));
  }
  return byte;
}

// The glyphs' bytes, 8 per glyph, in the pictures' order.
template <std::size_t N>
constexpr std::array<std::uint8_t, N * kGlyphSide> PackGlyphs(const std::array<GlyphPicture, N>& pictures) {
  std::array<std::uint8_t, N * kGlyphSide> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t r = 0; r < kGlyphSide; ++r) bytes[i * kGlyphSide + r] = RowByte(pictures[i].rows[r]);
  }
  return bytes;
}

}  // namespace machine

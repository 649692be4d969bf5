// The readable sources of the game's data: a palette list and text pixel art.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct PaletteSource {
  std::string fileName;                 // the data file it builds
  std::array<Rgb, 256> colours{};       // 8-bit components
  std::array<std::string, 256> names;   // what each colour is for
};

struct PictureSource {
  std::string fileName;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // palette indices, row by row; 0 is see-through
};

// Palette text: "name FILE", then lines "INDEX #rrggbb NAME" or "FIRST..LAST #rrggbb .. #rrggbb
// NAME" (a straight ramp from the first colour to the last). Every index 0..255 is given once.
// Lines starting with '#' and blank lines are skipped. On failure `error` says "line N: ...".
bool ParsePalette(std::string_view text, PaletteSource& palette, std::string& error);

// Picture text: "name FILE", "size W H", legend lines "colour C INDEX NAME" (one character
// per palette index), then "pixels" and H rows of W characters. Colour 0 is see-through and
// must reach the picture's edge: an enclosed hole would let the worm through the picture.
bool ParsePicture(std::string_view text, PictureSource& picture, std::string& error);

// True for the indices the game draws with itself (worm, menu bar, frame, text white); a
// picture may not use them.
bool IsReservedColour(int index);

// The 768-byte palette file: red, green, blue for each index, 8-bit.
std::vector<std::uint8_t> PaletteBytes(const PaletteSource& palette);

}  // namespace assets

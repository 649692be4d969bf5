// The text screen of mode 3 as the adapter shows it: 80 x 25 cells of 8 x 16 pixels, each a
// glyph of the text-mode font in the colours of its attribute, and the blinking cursor.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/console.h"

namespace hosts {

inline constexpr int kTextCellWidth = 8;
inline constexpr int kTextCellHeight = 16;
inline constexpr int kTextPictureWidth = machine::kTextColumns * kTextCellWidth;   // 640
inline constexpr int kTextPictureHeight = machine::kTextRows * kTextCellHeight;    // 400
inline constexpr int kTextPictureSize = kTextPictureWidth * kTextPictureHeight;

// The cursor blinks at 1/16 of the refresh rate and blinking characters at 1/32, as on a VGA:
// refreshes (70.086 Hz) of each half of a blink.
inline constexpr int kCursorBlinkHalf = 8;
inline constexpr int kCharacterBlinkHalf = 16;

// The 16 colours of the text attributes as a DAC table (6-bit values, entries 0..15; the
// rest black): the adapter's text-mode palette, fixed whatever the program did to the DAC in
// mode 13h, since a mode set reloads it.
const std::uint8_t* TextDac();

// Draws the screen as colour indices 0..15, one byte a pixel, 640 a row: every glyph in its
// attribute's foreground colour (bits 0-3) on its background (bits 4-6); a blinking one (bit
// 7) shows only its background in the second half of each blink. `refresh` counts the
// display's refreshes and sets the blinks; the cursor, when `cursor`, is the cell's
// foreground colour on lines 13 and 14 of its cell.
void DrawTextScreen(const machine::TextScreen& screen, std::uint64_t refresh, bool cursor, std::uint8_t* pixels);

// The screen with a line of the host's on the bottom row, outside the program's text: a bar
// of black on light grey with `line` from column 1. When the program's text reaches into the
// bottom row, the screen is shown scrolled up one row first, as the next line would scroll it.
machine::TextScreen WithHostLine(const machine::TextScreen& screen, std::string_view line);

// What the adapter shows: colour indices `width` a row, through a DAC table of 256 entries of
// red, green and blue (0..63).
struct Picture {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  const std::uint8_t* dac = nullptr;
};

// The picture of the current video mode: in mode 13h the 320 x 200 frame through the DAC,
// else the 640 x 400 text screen. With a `hostLine`, the text screen in any mode, with that
// line on its bottom row and without the cursor. The text's pixels stay valid until the
// next call.
Picture ShownPicture(std::uint64_t refresh, bool cursor, std::string_view hostLine = {});

// The end screen's line of the window host.
inline constexpr std::string_view kCloseLine = "Press any key to close";

}  // namespace hosts

/*
 * Draws text screens into a buffer of one byte per pixel and compares the result with the font and
 * the attributes of the cells. The tests fill a screen with Put, render it with Draw at a chosen
 * refresh number, and check whole cells with ExpectGlyph or single pixels with Pixel. The refresh
 * number is the only clock, so blinking can be tested without waiting. The last test compares
 * characters and attributes instead of pixels, since WithHostLine returns another text screen.
 */
#include "hosts/textscreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/png.h"
#include "machine/bios.h"

namespace {

using hosts::kTextCellHeight;
using hosts::kTextCellWidth;
using hosts::kTextPictureWidth;

machine::TextScreen Blank() { return machine::TextScreen{}; }

// Cells are stored row after row: row 12, column 40 is index 12 * 80 + 40 = 1000. There is no
// range check, so the caller must stay within 25 rows and 80 columns.
void Put(machine::TextScreen& s, int row, int column, std::uint8_t character, std::uint8_t attribute) {
  s.cells[row * machine::kTextColumns + column] = {character, attribute};
}

std::vector<std::uint8_t> Draw(const machine::TextScreen& s, std::uint64_t refresh, bool cursor) {
  // 0xEE is no text colour, so a pixel that the drawing leaves out fails the later comparisons.
  std::vector<std::uint8_t> pixels(hosts::kTextPictureSize, 0xEE);
  hosts::DrawTextScreen(s, refresh, cursor, pixels.data());
  return pixels;
}

std::uint8_t Pixel(const std::vector<std::uint8_t>& p, int row, int column, int line, int x) {
  return p[(row * kTextCellHeight + line) * kTextPictureWidth + column * kTextCellWidth + x];
}

// The colour each pixel of a cell should have: the text-mode font's bit in `fg`, else `bg`.
void ExpectGlyph(const std::vector<std::uint8_t>& p, int row, int column, std::uint8_t code, int fg, int bg) {
  const std::uint8_t* glyph = machine::TextModeFont() + code * kTextCellHeight;
  for (int line = 0; line < kTextCellHeight; ++line) {
    for (int x = 0; x < kTextCellWidth; ++x) {
      // Bit 7 is the leftmost pixel: a glyph byte of 0x80 lights x = 0 alone.
      const int want = (glyph[line] >> (7 - x)) & 1 ? fg : bg;
      ASSERT_EQ(Pixel(p, row, column, line, x), want) << "cell " << row << "," << column << " line " << line << " x " << x;
    }
  }
}

TEST(TextModeFont, IsTheRomTableAtDoubleHeight) {
  for (int code = 0; code < 256; ++code) {
    for (int line = 0; line < machine::kTextGlyphRows; ++line) {
      ASSERT_EQ(machine::TextModeFont()[code * 16 + line], machine::RomFont()[code * 8 + line / 2]) << code;
    }
  }
}

// The low four bits of an attribute are the foreground and bits 4 to 6 the background, so 0x4E
// draws in 14 on 4.
TEST(TextScreen, DrawsEachCellsGlyphInItsAttributesColours) {
  machine::TextScreen s = Blank();
  Put(s, 0, 0, 'A', 0x07);
  Put(s, 0, 1, 0x84, 0x07);        // ä
  Put(s, 12, 40, 0xDB, 0x4E);      // a full block, yellow on red
  Put(s, 24, 79, 'g', 0x1F);       // white on blue, in the last cell
  Put(s, 3, 3, 'x', 0xF0);         // bit 7 is blinking, not a bright background
  const std::vector<std::uint8_t> p = Draw(s, 0, false);
  ExpectGlyph(p, 0, 0, 'A', 7, 0);
  ExpectGlyph(p, 0, 1, 0x84, 7, 0);
  ExpectGlyph(p, 12, 40, 0xDB, 14, 4);
  ExpectGlyph(p, 24, 79, 'g', 15, 1);
  ExpectGlyph(p, 3, 3, 'x', 0, 7);
  ExpectGlyph(p, 0, 2, ' ', 7, 0);  // a blank cell is its background
  for (std::uint8_t v : p) ASSERT_LT(v, 16) << "every pixel is one of the 16 colours";
}

// TextDac holds three 6-bit values per colour, which is why the index is multiplied by 3 and the
// values are widened before comparing: 42 becomes 170 and 21 becomes 85. Colour 6 is brown, with
// half the green that dark yellow would have. The entries checked past the 16 text colours are
// black.
TEST(TextScreen, TheColoursAreTheTextModePalettes) {
  struct Case {
    int index;
    int r, g, b;  // 8-bit
  } const cases[] = {{0, 0, 0, 0}, {7, 170, 170, 170}, {6, 170, 85, 0}, {8, 85, 85, 85}, {14, 255, 255, 85},
                     {15, 255, 255, 255}, {16, 0, 0, 0}, {255, 0, 0, 0}};
  for (const Case& c : cases) {
    const std::uint8_t* rgb = hosts::TextDac() + c.index * 3;
    EXPECT_EQ(hosts::Dac6To8(rgb[0]), c.r) << c.index;
    EXPECT_EQ(hosts::Dac6To8(rgb[1]), c.g) << c.index;
    EXPECT_EQ(hosts::Dac6To8(rgb[2]), c.b) << c.index;
  }
}

// The cursor changes every 8 refreshes and blinking characters every 16, both starting visible. At
// refresh 24 the cursor is in its fourth phase (24 / 8 = 3, odd) and the characters in their
// second (24 / 16 = 1, odd), so both are hidden. At 32 both are back.
TEST(TextScreen, TheCursorAndBlinkingCharactersBlinkWithTheRefreshes) {
  machine::TextScreen s = Blank();
  Put(s, 2, 0, 'B', 0x8A);  // blinking light green
  Put(s, 5, 9, ' ', 0x1E);  // where the cursor stands: yellow on blue
  s.cursorRow = 5;
  s.cursorColumn = 9;
  struct Case {
    std::uint64_t refresh;
    bool cursor;
    bool cursorShown;
    bool blinkShown;
  } const cases[] = {{0, true, true, true},    {7, true, true, true},     {8, true, false, true},
                     {16, true, true, false},  {24, true, false, false},  {32, true, true, true},
                     {0, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "refresh " << c.refresh << (c.cursor ? " with" : " without") << " cursor");
    const std::vector<std::uint8_t> p = Draw(s, c.refresh, c.cursor);
    // A blinking character in its hidden phase is drawn like a space, so its background stays.
    ExpectGlyph(p, 2, 0, c.blinkShown ? 'B' : ' ', 10, 0);
    for (int line = 0; line < kTextCellHeight; ++line) {
      const bool cursorLine = c.cursorShown && (line == 13 || line == 14);
      for (int x = 0; x < kTextCellWidth; ++x) ASSERT_EQ(Pixel(p, 5, 9, line, x), cursorLine ? 14 : 1) << line;
    }
    ExpectGlyph(p, 5, 10, ' ', 7, 0);
  }
}

std::string RowText(const machine::TextScreen& s, int row) {
  std::string text;
  for (int c = 0; c < machine::kTextColumns; ++c) text += static_cast<char>(s.At(row, c).character);
  // In a row of spaces find_last_not_of returns npos, and npos + 1 wraps to 0, which gives the
  // empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(TextScreen, TheHostsLineIsABarOnTheBottomRowApartFromTheProgramsText) {
  struct Case {
    const char* what;
    int lastRow;  // the program's text fills rows 0..lastRow with "row N"
    int shift;    // rows the screen is shown scrolled up
  } const cases[] = {{"three lines", 2, 0}, {"text down to row 23", 23, 0}, {"text in the bottom row", 24, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine::TextScreen s = Blank();
    for (int r = 0; r <= c.lastRow; ++r) {
      const std::string text = "row " + std::to_string(r);
      for (std::size_t i = 0; i < text.size(); ++i) Put(s, r, static_cast<int>(i), static_cast<std::uint8_t>(text[i]), 0x07);
    }
    // With text in row 24 the next row would be 25, outside the screen, so the cursor stays in row
    // 24.
    s.cursorRow = std::min(c.lastRow + 1, 24);
    const machine::TextScreen shown = hosts::WithHostLine(s, hosts::kCloseLine);
    for (int r = 0; r < 24; ++r) {
      // With a shift of 1, shown row 0 holds "row 1" and shown row 23 holds "row 24": the top line
      // gives way so that the newest one stays visible above the bar.
      const int from = r + c.shift;
      EXPECT_EQ(RowText(shown, r), from <= c.lastRow ? "row " + std::to_string(from) : "") << "row " << r;
    }
    EXPECT_EQ(RowText(shown, 24), " Press any key to close");
    // The bar's attribute covers the full row, beyond the end of its text too.
    for (int col = 0; col < machine::kTextColumns; ++col) ASSERT_EQ(shown.At(24, col).attribute, 0x70) << col;
    EXPECT_EQ(RowText(s, 0), "row 0") << "the program's screen itself is left alone";
  }
}

}  // namespace

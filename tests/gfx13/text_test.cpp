/*
 * Tests character and text drawing by building the expected frame from the glyph tables and
 * comparing it with the whole screen. ExpectedGlyph picks the eight glyph bytes for a code and
 * font, and Stamp sets their bits in a copy of the screen, clipped at the edges. That copy must be
 * taken before the drawing call. The fixture paints a background first, so that pixels wrongly
 * written for clear bits show up too.
 */
#include <gtest/gtest.h>

#include <string>

#include "gfx13/gfx13.h"
#include "gfx_test_util.h"
#include "machine/bios.h"

namespace {

using gfx_test::At;
using gfx_test::ScreenTest;

constexpr std::uint8_t kInk = 255;

// The glyph that a code must be drawn with under the given font: codes below 32 and above 127
// come from the ROM table, the others from the selected table.
const std::uint8_t* ExpectedGlyph(std::uint8_t code, int font) {
  if (font == 1 || code < 32 || code > 127) return machine::RomFont() + code * 8;
  // The library tables start at code 32 with font 2 first, eight bytes a glyph. 'A' (65) in font 3
  // is glyph kFontGlyphs + 33.
  return gfx13::LibraryFonts() + ((font - 2) * gfx13::kFontGlyphs + (code - 32)) * 8;
}

// Puts the set bits of a glyph at (x, y), scale 1, cut to the frame.
void Stamp(gfx_test::Frame& f, const std::uint8_t* glyph, int x, int y) {
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 8; ++k) {
      if ((glyph[r] & (0x80 >> k)) != 0 && x + k >= 0 && x + k < 320 && y + r >= 0 && y + r < 200) {
        At(f, x + k, y + r) = kInk;
      }
    }
  }
}

class TextTest : public ScreenTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the background is painted onto the screen it
    // prepares.
    ScreenTest::SetUp();
    gfx_test::PaintBackground();
  }
};

TEST_F(TextTest, EveryCodeOfEveryFontDrawsItsGlyphOverTheScreen) {
  for (int font = 1; font <= 3; ++font) {
    gfx13::SetFont(static_cast<std::uint16_t>(font));
    for (int code = 0; code < 256; ++code) {
      const int x = code % 32 * 10 - 4;  // the outer columns overhang the frame edges
      const int y = code / 32 * 26 - 3 + font * 2;
      // Taken anew for each code, so glyphs drawn earlier count as background and must survive.
      // Cells are 10 pixels apart and glyphs 8 wide, so neighbours do not overlap.
      gfx_test::Frame expected = gfx_test::Screen();
      Stamp(expected, ExpectedGlyph(static_cast<std::uint8_t>(code), font), x, y);
      gfx13::DrawChar(static_cast<std::uint8_t>(code), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), kInk);
      ASSERT_EQ(gfx_test::Screen(), expected) << "font " << font << " code " << code;
    }
  }
}

// Finds a code from `first` to `last` whose ROM glyph has the given row bit set; -1 if none.
int RomCodeWithBit(int first, int last, int row, int bit) {
  for (int code = first; code <= last; ++code) {
    // Bit 7 is the leftmost column and bit 0 the rightmost, so column k is bit 7 - k.
    if ((machine::RomFont()[code * 8 + row] >> bit) & 1) return code;
  }
  return -1;
}

TEST_F(TextTest, GlyphRowZeroBitSevenIsTheCellCornerAndRowSevenBitZeroTheOpposite) {
  const int topLeft = RomCodeWithBit(0, 255, 0, 7);
  const int bottomRight = RomCodeWithBit(0, 255, 7, 0);
  if (topLeft < 0 || bottomRight < 0) GTEST_SKIP() << "the ROM font has no glyph with those corner bits";
  gfx13::DrawChar(static_cast<std::uint8_t>(topLeft), 100, 50, kInk);
  EXPECT_EQ(gfx13::GetPixel(100, 50), kInk);
  gfx13::DrawChar(static_cast<std::uint8_t>(bottomRight), 200, 150, kInk);
  EXPECT_EQ(gfx13::GetPixel(207, 157), kInk);
}

TEST_F(TextTest, CharacterAtX316ShowsOnlyItsFirstFourColumns) {
  // Column 4 falls at x = 320, the first one off the screen, so a glyph with that pixel set would
  // expose a missing clip. If the ROM font has none, 'A' is drawn instead.
  const int code = RomCodeWithBit(32, 255, 3, 3);  // a pixel in column 4
  gfx_test::Frame expected = gfx_test::Screen();
  gfx13::DrawChar(code < 0 ? 'A' : static_cast<std::uint8_t>(code), 316, 100, kInk);
  const std::uint8_t* glyph = machine::RomFont() + (code < 0 ? 'A' : code) * 8;
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 4; ++k) {
      if ((glyph[r] & (0x80 >> k)) != 0) At(expected, 316 + k, 100 + r) = kInk;
    }
  }
  EXPECT_EQ(gfx_test::Screen(), expected);
}

TEST_F(TextTest, SetFontTakesOnlyOneToThree) {
  gfx13::SetFont(2);
  EXPECT_EQ(gfx13::CurrentFont(), 2);
  // The font in use stays at 2 for each of these; an invalid number neither resets nor clamps it.
  for (int ignored : {0, 4, 6, 0xFFFF}) {
    gfx13::SetFont(static_cast<std::uint16_t>(ignored));
    EXPECT_EQ(gfx13::CurrentFont(), 2) << ignored;
  }
  gfx13::SetFont(3);
  EXPECT_EQ(gfx13::CurrentFont(), 3);
  gfx13::SetFont(1);
  EXPECT_EQ(gfx13::CurrentFont(), 1);
}

struct TextCase {
  const char* name;
  std::string text;
  int x, y, font;
};

TEST_F(TextTest, TextAdvancesNinePixelsPerCharacter) {
  std::string all(255, ' ');
  for (int i = 0; i < 255; ++i) all[i] = static_cast<char>(i + 1);
  // The second control-code literal is split because A and b are hex digits and would otherwise
  // join the \x02 escape. In the last case the text runs far past the right edge: character 35
  // starts at x = 315 and is the last one partly visible.
  const TextCase cases[] = {
      {"menu item", "PELAA !!!", 120, 90, 1},
      {"finnish", "Anna nimesi: \x84\x94\x8E\x99", 10, 10, 1},
      {"control codes and font 2", std::string("\x01\x02" "Ab\x7F\xC8"), 40, 60, 2},
      {"font 3 off the left edge", "gjpqy Q_", -20, 150, 3},
      {"past the right edge", "0123456789", 250, 195, 1},
      {"every code", all, 0, 20, 1},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    gfx13::SetFont(static_cast<std::uint16_t>(c.font));
    gfx_test::PaintBackground();
    gfx_test::Frame expected = gfx_test::Screen();
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      // Each step is the 8-pixel glyph plus the spacing of 1, at scale 1.
      Stamp(expected, ExpectedGlyph(static_cast<std::uint8_t>(c.text[i]), c.font), c.x + 9 * static_cast<int>(i), c.y);
    }
    gfx13::DrawText(machine::BoundedText(std::string_view(c.text)), static_cast<std::int16_t>(c.x), static_cast<std::int16_t>(c.y), kInk);
    EXPECT_EQ(gfx_test::Screen(), expected);
  }
}

TEST_F(TextTest, TextEndsAtItsLength) {
  machine::BoundedText text("ABCDEFG");
  text.RemoveLast();
  text.RemoveLast();  // "FG" stay behind the length
  gfx_test::Frame expected = gfx_test::Screen();
  for (int i = 0; i < 5; ++i) Stamp(expected, ExpectedGlyph(static_cast<std::uint8_t>('A' + i), 1), 30 + 9 * i, 40);
  gfx13::DrawText(text, 30, 40, kInk);
  EXPECT_EQ(gfx_test::Screen(), expected);
}

TEST_F(TextTest, EmptyTextDrawsNothing) {
  const gfx_test::Frame before = gfx_test::Screen();
  gfx13::DrawText("", 0, 0, kInk);
  EXPECT_EQ(gfx_test::Screen(), before);
}

TEST_F(TextTest, MenuItemStaysWithinItsNinePixelCells) {
  for (int i = 0; i < machine::kFrameSize; ++i) machine::Frame()[i] = 0;
  gfx13::DrawText("PELAA !!!", 120, 90, kInk);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (gfx13::GetPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)) == 0) continue;
      // The ninth character starts at 120 + 8 * 9 = 192 and its last column is 199; the eight rows
      // are 90 to 97.
      EXPECT_TRUE(x >= 120 && x <= 199 && y >= 90 && y <= 97) << x << "," << y;
    }
  }
}

}  // namespace

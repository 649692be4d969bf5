/*
 * Checks the glyphs of fonts 2 and 3 for codes 32 to 127, read through Library as eight row bytes
 * with the leftmost pixel in bit 7. A few glyphs are compared byte for byte, which would expose a
 * shifted or swapped table. The rest are held to rules of shape: which rows and columns each font
 * may use, which codes are blank, and that no two drawn glyphs of a font are alike.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "glyph_view.h"

namespace {

using fonts_test::Blank;
using fonts_test::ColumnsUsed;
using fonts_test::Glyph;
using fonts_test::Library;

bool IsCapitalOrDigit(int code) { return (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'); }

TEST(LibraryFonts, TellingEntriesComeOutByteForByte) {
  struct Entry {
    int font;
    char code;
    Glyph bytes;
  };
  const Entry entries[] = {
      {2, 'A', {0x70, 0x88, 0xF8, 0x88, 0x88, 0x00, 0x00, 0x00}},
      {2, '0', {0x70, 0x98, 0xA8, 0xC8, 0x70, 0x00, 0x00, 0x00}},
      {2, 'M', {0x50, 0xA8, 0xA8, 0x88, 0x88, 0x00, 0x00, 0x00}},
      {2, 'Q', {0x70, 0x88, 0x88, 0xA8, 0x70, 0x08, 0x00, 0x00}},
      {2, '!', {0x20, 0x20, 0x20, 0x00, 0x20, 0x00, 0x00, 0x00}},
      {3, 'A', {0x78, 0x84, 0x84, 0xFC, 0x84, 0x84, 0x84, 0x00}},
      {3, '0', {0x78, 0x84, 0x8C, 0x94, 0xA4, 0xC4, 0x78, 0x00}},
      {3, 'M', {0x84, 0xCC, 0xB4, 0x84, 0x84, 0x84, 0x84, 0x00}},
      {3, 'g', {0x00, 0x00, 0x7C, 0x84, 0x84, 0x7C, 0x04, 0x78}},
      {3, '!', {0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x20, 0x00}},
  };
  for (const Entry& e : entries) {
    EXPECT_EQ(Library(e.font, e.code), e.bytes) << "font " << e.font << " '" << e.code << "'";
  }
}

TEST(LibraryFonts, Font2StaysInItsFiveByFiveCapitalsCell) {
  for (int code = 32; code < 128; ++code) {
    SCOPED_TRACE(code);
    const Glyph g = Library(2, code);
    // The three low bits are columns 5 to 7, so a glyph is at most five pixels wide; 0x88, for
    // example, sets columns 0 and 4.
    EXPECT_EQ(ColumnsUsed(g) & 0x07, 0) << "columns 5..7 are clear";
    EXPECT_EQ(g[6], 0);
    EXPECT_EQ(g[7], 0);
    EXPECT_EQ(g[5] != 0, code == 'Q') << "only Q's tail reaches row 5";
    // Font 2 has no small letters, and their codes must be blank. The comparison works both ways,
    // so every other code except the space must draw something.
    const bool blankAllowed = code == ' ' || (code >= 'a' && code <= 'z');
    EXPECT_EQ(Blank(g), blankAllowed);
    if (IsCapitalOrDigit(code)) {
      EXPECT_NE(g[0], 0) << "capitals and digits fill rows 0..4";
      EXPECT_NE(g[4], 0);
    }
  }
}

TEST(LibraryFonts, Font3StaysInItsSixBySevenCell) {
  for (int code = 32; code < 128; ++code) {
    SCOPED_TRACE(code);
    const Glyph g = Library(3, code);
    EXPECT_EQ(ColumnsUsed(g) & 0x01, 0) << "column 7 is clear";
    EXPECT_EQ((ColumnsUsed(g) & 0x02) != 0, code == '_') << "only the underscore reaches column 6";
    // The search would also match a code of 0, through the string's terminator, but the loop
    // starts at 32.
    EXPECT_EQ(g[7] != 0, std::strchr("gjpqyQ", code) != nullptr) << "row 7 holds descenders and Q's tail";
    EXPECT_EQ(Blank(g), code == ' ');
    if (IsCapitalOrDigit(code)) {
      EXPECT_NE(g[0], 0) << "capitals and digits fill rows 0..6";
      EXPECT_NE(g[6], 0);
    }
  }
}

TEST(LibraryFonts, EveryDrawnGlyphOfAFontIsItsOwn) {
  for (int font = 2; font <= 3; ++font) {
    std::set<Glyph> seen;
    for (int code = 33; code < 128; ++code) {
      const Glyph g = Library(font, code);
      // Blank glyphs are left out because the small letters of font 2 are all alike; insert
      // reports false for a glyph already seen.
      if (!Blank(g)) {
        EXPECT_TRUE(seen.insert(g).second) << "font " << font << " code " << code;
      }
    }
  }
}

}  // namespace

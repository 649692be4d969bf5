/*
 * Checks the 256 glyphs of font 1, read through Rom as eight row bytes with the leftmost pixel in
 * bit 7. Letters are held to a common baseline, and accented ones also to the place of their
 * marks. Box-drawing and block codes are held to exact pixels, because they must join up with the
 * neighbouring cells. Most checks state a rule over a range of codes and not a whole glyph, so a
 * glyph can be redrawn as long as it keeps to the rule.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "glyph_view.h"

namespace {

using fonts_test::Blank;
using fonts_test::Column;
using fonts_test::ColumnsUsed;
using fonts_test::Glyph;
using fonts_test::PixelCount;
using fonts_test::Rom;

bool IsLetter(int code) { return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'); }

TEST(RomFont, OnlyTheBlankCodesDrawNothing) {
  for (int code = 0; code < 256; ++code) {
    const bool blank = code == 0 || code == ' ' || code == 0xFF;  // 0xFF is the non-breaking space
    EXPECT_EQ(Blank(Rom(code)), blank) << code;
  }
}

TEST(RomFont, EveryDrawnGlyphIsItsOwn) {
  std::set<Glyph> seen;
  // Codes 0, 32 and 255 are left out, since all three are blank and would count as copies of each
  // other.
  for (int code = 1; code < 255; ++code) {
    if (code != ' ') {
      EXPECT_TRUE(seen.insert(Rom(code)).second) << code;
    }
  }
}

TEST(RomFont, LettersStandOnOneBaselineAndLeaveTheLastColumnClear) {
  for (int code = 0; code < 128; ++code) {
    if (!IsLetter(code)) continue;
    SCOPED_TRACE(static_cast<char>(code));
    const Glyph g = Rom(code);
    EXPECT_NE(g[6], 0) << "row 6 is the baseline";
    // IsLetter has already dropped code 0, which the search would otherwise find as the string's
    // terminator.
    EXPECT_EQ(g[7] != 0, std::strchr("gjpqy", code) != nullptr) << "row 7 only for descenders";
    EXPECT_EQ(ColumnsUsed(g) & 0x01, 0);
    // Only letters get this far, so a code up to 'Z' is a capital.
    if (code <= 'Z') {
      EXPECT_NE(g[0], 0) << "capitals are full height";
    }
  }
}

TEST(RomFont, FinnishLettersCarryTheirMarksAboveTheBaseLetter) {
  struct Letter {
    std::uint8_t code;
    char base;
    bool lowerCase;
  };
  const Letter letters[] = {{0x84, 'a', true},  {0x94, 'o', true},  {0x86, 'a', true},
                            {0x8E, 'A', false}, {0x99, 'O', false}, {0x8F, 'A', false}};
  for (const Letter& l : letters) {
    SCOPED_TRACE(l.code);
    const Glyph g = Rom(l.code);
    const Glyph base = Rom(l.base);
    EXPECT_NE(g, base);
    EXPECT_NE(g[0], 0) << "the mark starts in row 0";
    EXPECT_NE(g[6], 0) << "on the common baseline";
    EXPECT_EQ(g[7], 0);
    EXPECT_EQ(ColumnsUsed(g) & 0x01, 0);
    if (l.lowerCase) {
      // A small letter keeps rows 3 to 7 of its base, which leaves rows 0 to 2 for the mark. A
      // capital fills the cell from row 0, so it has to be redrawn to make room and is only
      // required to differ from its base.
      for (int r = 3; r < 8; ++r) EXPECT_EQ(g[r], base[r]) << "row " << r << " is the plain letter's";
    }
  }
  // Both letters share rows 3 to 7 with the plain a, so the difference has to lie in the marks, in
  // rows 0 to 2.
  EXPECT_NE(Rom(0x84), Rom(0x86));  // ä, å
  EXPECT_NE(Rom(0x84), Rom(0x83));  // ä, â
  EXPECT_NE(Rom(0x86), Rom(0x83));  // å, â
  EXPECT_NE(Rom(0x8E), Rom(0x8F));  // Ä, Å
  EXPECT_NE(Rom(0x99), Rom(0x94));  // Ö, ö
  EXPECT_NE(Rom(0x8E), Rom(0x84));  // Ä, ä
}

// At 1x a mark that touches the letter merges with it (ô reads as 8), so a blank row parts the
// two. The ring of å needs three rows to stay open and is left out.
TEST(RomFont, MarksAboveSmallLettersStandApartFromTheLetter) {
  const std::uint8_t marked[] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x88, 0x89, 0x8A,
                                 0x8B, 0x8C, 0x8D, 0x93, 0x94, 0x95, 0x96, 0x97,
                                 0x98, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
  for (std::uint8_t code : marked) {
    SCOPED_TRACE(int{code});
    const Glyph g = Rom(code);
    EXPECT_NE(g[0], 0) << "the mark starts in row 0";
    // A mark of one row leaves row 1 blank, and the letter must then fill rows 2 to 6. If row 1 is
    // set, the mark has two rows, the blank row must be row 2 and the letter fills rows 3 to 6.
    // Row 7 is not looked at.
    const int gap = g[1] == 0 ? 1 : 2;
    EXPECT_EQ(g[gap], 0) << "a blank row under a mark of one or two rows";
    for (int r = gap + 1; r < 7; ++r) EXPECT_NE(g[r], 0) << "row " << r << " is the letter's";
  }
}

// Box drawing: which lines leave the cell through each edge.
enum Line { kNone, kSingle, kDouble };

// The pixels a line sets on an edge it crosses: single through row/column 3, double 2 and 4.
std::uint8_t EdgeBits(Line line) {
  // Bit 7 is position 0, so 0x10 is position 3 and 0x28, which is 0x20 + 0x08, is positions 2 and
  // 4. The same bytes serve all four edges, because Column puts row 0 in bit 7 just as a row byte
  // does with column 0.
  switch (line) {
    case kSingle:
      return 0x10;
    case kDouble:
      return 0x28;
    case kNone:
      break;
  }
  return 0;
}

TEST(RomFont, BoxDrawingLinesMeetTheCellEdges) {
  // The table runs through all 40 codes from 0xB3 to 0xDA. For 0xB5, single up and down and double
  // left, rows 0 and 7 must be 0x10, column 0 must be 0x28 and column 7 must be empty.
  struct Box {
    std::uint8_t code;
    Line up, down, left, right;
  };
  const Box boxes[] = {
      {0xB3, kSingle, kSingle, kNone, kNone},     {0xB4, kSingle, kSingle, kSingle, kNone},
      {0xB5, kSingle, kSingle, kDouble, kNone},   {0xB6, kDouble, kDouble, kSingle, kNone},
      {0xB7, kNone, kDouble, kSingle, kNone},     {0xB8, kNone, kSingle, kDouble, kNone},
      {0xB9, kDouble, kDouble, kDouble, kNone},   {0xBA, kDouble, kDouble, kNone, kNone},
      {0xBB, kNone, kDouble, kDouble, kNone},     {0xBC, kDouble, kNone, kDouble, kNone},
      {0xBD, kDouble, kNone, kSingle, kNone},     {0xBE, kSingle, kNone, kDouble, kNone},
      {0xBF, kNone, kSingle, kSingle, kNone},     {0xC0, kSingle, kNone, kNone, kSingle},
      {0xC1, kSingle, kNone, kSingle, kSingle},   {0xC2, kNone, kSingle, kSingle, kSingle},
      {0xC3, kSingle, kSingle, kNone, kSingle},   {0xC4, kNone, kNone, kSingle, kSingle},
      {0xC5, kSingle, kSingle, kSingle, kSingle}, {0xC6, kSingle, kSingle, kNone, kDouble},
      {0xC7, kDouble, kDouble, kNone, kSingle},   {0xC8, kDouble, kNone, kNone, kDouble},
      {0xC9, kNone, kDouble, kNone, kDouble},     {0xCA, kDouble, kNone, kDouble, kDouble},
      {0xCB, kNone, kDouble, kDouble, kDouble},   {0xCC, kDouble, kDouble, kNone, kDouble},
      {0xCD, kNone, kNone, kDouble, kDouble},     {0xCE, kDouble, kDouble, kDouble, kDouble},
      {0xCF, kSingle, kNone, kDouble, kDouble},   {0xD0, kDouble, kNone, kSingle, kSingle},
      {0xD1, kNone, kSingle, kDouble, kDouble},   {0xD2, kNone, kDouble, kSingle, kSingle},
      {0xD3, kDouble, kNone, kNone, kSingle},     {0xD4, kSingle, kNone, kNone, kDouble},
      {0xD5, kNone, kSingle, kNone, kDouble},     {0xD6, kNone, kDouble, kNone, kSingle},
      {0xD7, kDouble, kDouble, kSingle, kSingle}, {0xD8, kSingle, kSingle, kDouble, kDouble},
      {0xD9, kSingle, kNone, kSingle, kNone},     {0xDA, kNone, kSingle, kNone, kSingle},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.code);
    const Glyph g = Rom(b.code);
    // The whole edge is compared, not just the line's own pixels, so a stray pixel on an edge
    // fails too, and an edge without a line must be blank. As both sides of a border use the same
    // positions, lines run on from one cell to the next.
    EXPECT_EQ(g[0], EdgeBits(b.up)) << "top edge";
    EXPECT_EQ(g[7], EdgeBits(b.down)) << "bottom edge";
    EXPECT_EQ(Column(g, 0), EdgeBits(b.left)) << "left edge";
    EXPECT_EQ(Column(g, 7), EdgeBits(b.right)) << "right edge";
  }
}

TEST(RomFont, StraightLinesCrossTheWholeCell) {
  const Glyph single = Rom(0xC4);  // ─
  const Glyph doubled = Rom(0xCD);  // ═
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(single[r], r == 3 ? 0xFF : 0x00) << r;
    EXPECT_EQ(doubled[r], r == 2 || r == 4 ? 0xFF : 0x00) << r;
    EXPECT_EQ(Rom(0xB3)[r], 0x10) << r;  // │
    EXPECT_EQ(Rom(0xBA)[r], 0x28) << r;  // ║
    // Row 3 belongs to the horizontal line, and the other rows show only the vertical one in
    // column 3.
    EXPECT_EQ(Rom(0xC5)[r], r == 3 ? 0xFF : 0x10) << r;  // ┼
  }
}

TEST(RomFont, BlockElementsFillTheirPartOfTheCell) {
  struct Block {
    std::uint8_t code;
    // Both rows are included in the filled part, and the rows outside it must be 0. The lower half
    // takes rows 4 to 7 and the upper half rows 0 to 3, so together they fill the cell without
    // overlapping.
    int firstRow, lastRow;
    std::uint8_t row;
  };
  const Block blocks[] = {
      {0xDB, 0, 7, 0xFF},  // █
      {0xDC, 4, 7, 0xFF},  // ▄
      {0xDD, 0, 7, 0xF0},  // ▌
      {0xDE, 0, 7, 0x0F},  // ▐
      {0xDF, 0, 3, 0xFF},  // ▀
  };
  for (const Block& b : blocks) {
    const Glyph g = Rom(b.code);
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ(g[r], r >= b.firstRow && r <= b.lastRow ? b.row : 0) << int{b.code} << " row " << r;
    }
  }
  // The shades darken in turn, the middle one half set.
  EXPECT_LT(PixelCount(Rom(0xB0)), PixelCount(Rom(0xB1)));
  EXPECT_EQ(PixelCount(Rom(0xB1)), 32);
  EXPECT_LT(PixelCount(Rom(0xB1)), PixelCount(Rom(0xB2)));
  // With the checks above this gives 0xB0 < 32 < 0xB2 < 64 pixels, so even the darkest shade
  // differs from the full block 0xDB.
  EXPECT_LT(PixelCount(Rom(0xB2)), 64);
}

}  // namespace

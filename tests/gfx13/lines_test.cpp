/*
 * Compares what gfx13's lines, rectangles and filled boxes draw with pixel tables worked out
 * beforehand. A test paints a known background, draws in one colour and compares the whole frame,
 * so a stray pixel fails it just as a missing one does. Lines and rectangles are checked on both
 * the screen and the back buffer against one list, boxes on the screen. The lists may name pixels
 * off the frame, which Expected drops to model clipping.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gfx13/gfx13.h"
#include "gfx_test_util.h"

namespace {

using gfx_test::At;
using gfx_test::ScreenTest;
using Points = std::vector<std::pair<int, int>>;

// Lies outside the background's values 1 to 13 and the back buffer's fill of 3, so a drawn pixel
// can't pass for one left alone.
constexpr std::uint8_t kInk = 250;

struct LineCase {
  const char* name;
  int x1, y1, x2, y2;
  Points pixels;  // the pixels the line sets, on the screen or not
};

Points Row(int x1, int x2, int y) {
  Points p;
  for (int x = x1; x <= x2; ++x) p.emplace_back(x, y);
  return p;
}

// The minor coordinate moves at steps counted from the start point, so swapping the ends can give
// other pixels. For 10 by 3 it moves on steps 1, 5 and 8: column 9 is at y 3 going out from (0, 0)
// but at y 2 coming back from (10, 3). Clipping must not restart that count: the line from (-5, 0)
// to (5, 3) reaches x 0 on step 5 and so enters at y 2.
std::vector<LineCase> LineCases() {
  return {
      {"shallow", 0, 0, 10, 3, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 3}, {9, 3}, {10, 3}}},
      {"shallow reversed", 10, 3, 0, 0, {{10, 3}, {9, 2}, {8, 2}, {7, 2}, {6, 2}, {5, 1}, {4, 1}, {3, 1}, {2, 0}, {1, 0}, {0, 0}}},
      {"flat", 0, 0, 8, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}},
      {"diagonal", 0, 0, 5, 5, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
      {"diagonal reversed", 5, 5, 0, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
      {"steep", 0, 0, 3, 10, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {2, 7}, {3, 8}, {3, 9}, {3, 10}}},
      {"steep up left", 103, 110, 100, 100,
       {{103, 110}, {102, 109}, {102, 108}, {102, 107}, {102, 106}, {101, 105}, {101, 104}, {101, 103}, {100, 102}, {100, 101}, {100, 100}}},
      {"single point", 7, 9, 7, 9, {{7, 9}}},
      {"horizontal", 110, 98, 199, 98, Row(110, 199, 98)},
      {"vertical", 4, 190, 4, 199, {{4, 190}, {4, 191}, {4, 192}, {4, 193}, {4, 194}, {4, 195}, {4, 196}, {4, 197}, {4, 198}, {4, 199}}},
      {"entering from the left", -10, 5, 10, 5, Row(-10, 10, 5)},
      {"clipped keeps its stepping", -5, 0, 5, 3, {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 3}, {5, 3}}},  // on-screen part
      {"leaving at the bottom right", 316, 195, 326, 198, {{316, 195}, {317, 196}, {318, 196}, {319, 196}}},
      {"wholly outside", -20, -20, -1, -1, {}},
  };
}

gfx_test::Frame Expected(const gfx_test::Frame& background, const Points& pixels) {
  gfx_test::Frame f = background;
  for (auto [x, y] : pixels) {
    // At does no range check: (320, 5) would give index 1920, which is pixel (0, 6).
    if (x >= 0 && x < 320 && y >= 0 && y < 200) At(f, x, y) = kInk;
  }
  return f;
}

TEST_F(ScreenTest, LinesSetExactlyTheirPixelsOnBothFrames) {
  gfx13::SetWaitRetrace(false);
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    const auto x1 = static_cast<std::int16_t>(c.x1), y1 = static_cast<std::int16_t>(c.y1);
    const auto x2 = static_cast<std::int16_t>(c.x2), y2 = static_cast<std::int16_t>(c.y2);
    gfx_test::PaintBackground();
    const gfx_test::Frame background = gfx_test::Screen();
    gfx13::Line(x1, y1, x2, y2, kInk);
    EXPECT_EQ(gfx_test::Screen(), Expected(background, c.pixels));

    gfx_test::FillBackBuffer(3);
    gfx_test::Frame blank{};
    blank.fill(3);
    gfx13::LineBuf(x1, y1, x2, y2, kInk);
    EXPECT_EQ(gfx_test::BackBuffer(), Expected(blank, c.pixels));
  }
}

struct RectCase {
  const char* name;
  int x1, y1, x2, y2;
  Points pixels;
};

// Needs left <= right and top <= bottom. Corners come out twice, which does no harm as Expected
// just sets them again. Outline(-3, -3, 3, 3) leaves 7 pixels on the frame: (0, 3) to (3, 3) and
// (3, 0) to (3, 2).
Points Outline(int left, int top, int right, int bottom) {
  Points p;
  for (int x = left; x <= right; ++x) {
    p.emplace_back(x, top);
    p.emplace_back(x, bottom);
  }
  for (int y = top; y <= bottom; ++y) {
    p.emplace_back(left, y);
    p.emplace_back(right, y);
  }
  return p;
}

TEST_F(ScreenTest, RectanglesDrawTheirOutlineOnBothFrames) {
  gfx13::SetWaitRetrace(false);
  const std::vector<RectCase> cases = {
      {"top left to bottom right", 10, 20, 30, 40, Outline(10, 20, 30, 40)},
      {"bottom right to top left", 30, 40, 10, 20, Outline(10, 20, 30, 40)},
      {"top right to bottom left", 30, 20, 10, 40, Outline(10, 20, 30, 40)},
      {"bottom left to top right", 10, 40, 30, 20, Outline(10, 20, 30, 40)},
      {"zero width", 50, 60, 50, 70, Outline(50, 60, 50, 70)},
      {"one pixel", 5, 5, 5, 5, {{5, 5}}},
      {"beyond the frame", 0, 0, 320, 200, Outline(0, 0, 320, 200)},  // top row and left column
      {"round the frame", 0, 0, 319, 199, Outline(0, 0, 319, 199)},
      {"from above left", -3, -3, 3, 3, Outline(-3, -3, 3, 3)},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto x1 = static_cast<std::int16_t>(c.x1), y1 = static_cast<std::int16_t>(c.y1);
    const auto x2 = static_cast<std::int16_t>(c.x2), y2 = static_cast<std::int16_t>(c.y2);
    gfx_test::PaintBackground();
    const gfx_test::Frame background = gfx_test::Screen();
    gfx13::Rect(x1, y1, x2, y2, kInk);
    EXPECT_EQ(gfx_test::Screen(), Expected(background, c.pixels));

    gfx_test::FillBackBuffer(3);
    gfx_test::Frame blank{};
    blank.fill(3);
    gfx13::RectBuf(x1, y1, x2, y2, kInk);
    EXPECT_EQ(gfx_test::BackBuffer(), Expected(blank, c.pixels));
  }
}

struct BoxCase {
  const char* name;
  int x1, y1, x2, y2;
  int left, top, right, bottom;  // the pixels filled; right < left for none
};

// Unlike Rect, which accepts its corners in any order, FillBox must draw nothing when x2 < x1 or
// y2 < y1.
TEST_F(ScreenTest, FillBoxFillsItsBoundsCutToTheFrame) {
  const std::vector<BoxCase> cases = {
      {"menu box", 119, 69, 197, 97, 119, 69, 197, 97},
      {"one pixel", 40, 50, 40, 50, 40, 50, 40, 50},
      {"whole frame", 0, 0, 319, 199, 0, 0, 319, 199},
      {"x2 before x1", 20, 10, 19, 30, 1, 0, 0, 0},
      {"y2 above y1", 20, 10, 40, 9, 1, 0, 0, 0},
      {"beyond every edge", -10, -10, 330, 210, 0, 0, 319, 199},
      {"over the bottom right corner", 300, 190, 400, 250, 300, 190, 319, 199},
      {"left of the frame", -50, 10, -1, 20, 1, 0, 0, 0},
      {"below the frame", 10, 200, 20, 220, 1, 0, 0, 0},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    gfx_test::PaintBackground();
    gfx_test::Frame expected = gfx_test::Screen();
    // The bounds are already cut to the frame, so At needs no check here: (300, 190) to (400, 250)
    // becomes 20 columns by 10 rows. The empty bounds 1, 0, 0, 0 run the outer loop once and the
    // inner one not at all.
    for (int y = c.top; y <= c.bottom; ++y) {
      for (int x = c.left; x <= c.right; ++x) At(expected, x, y) = kInk;
    }
    gfx13::FillBox(static_cast<std::int16_t>(c.x1), static_cast<std::int16_t>(c.y1), static_cast<std::int16_t>(c.x2),
                   static_cast<std::int16_t>(c.y2), kInk);
    EXPECT_EQ(gfx_test::Screen(), expected);
  }
}

}  // namespace

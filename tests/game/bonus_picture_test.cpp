// The bonus pictures: placing, repairing and collecting them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "game/bonus.h"
#include "game/entry.h"
#include "game/play.h"
#include "game/state.h"
#include "gfx13/gfx13.h"
#include "pacer/pacer.h"
#include "machine/clock.h"
#include "machine/runtime.h"
#include "game_fixture.h"
#include "test_machine.h"

namespace {

using game::FrameEnd;

// Checks the bonus pictures by single calls and by whole frames, reading the outcome from the
// shared state s and from the pixels on the screen. A table of numbers per kind supplies the sizes
// and limits that the expectations are computed from. The fixture paints the pictures in plain
// colours before each test, and a test then places one through SpawnBonus or at a fixed spot with
// PlacePicture. A pixel blacked by hand tells afterwards whether a picture was drawn again.
struct PictureRules {
  int width, height;
  int xRange, yRange;        // x = 30 + Random(xRange), y = 30 + Random(yRange)
  int lastRight, lastBelow;  // the last tail offsets inside the repair window
  int eraseRight, eraseBelow;
};
// Kinds count from 1, so entry 0 is an unused blank. The erase offsets equal the picture's size
// and are inclusive, so the erased box is one pixel wider and higher than the picture.
constexpr std::array<PictureRules, 4> kRules = {{
    {},
    {36, 41, 220, 90, 37, 42, 36, 41},
    {26, 39, 210, 90, 27, 40, 26, 39},
    {30, 40, 215, 92, 31, 41, 30, 41},
}};

std::uint8_t Pixel(int x, int y) { return gfx13::GetPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)); }
void Put(int x, int y, std::uint8_t c) { gfx13::PutPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), c); }

// Moves machine time on by one BIOS tick, so the time of day changes.
void NextTick() {
  for (int i = 0; i < 55'000; ++i) machine::BusCycle();
}

class BonusTest : public testing_support::GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    // The colours 10, 20 and 30 let a single pixel tell which kind was drawn.
    for (int k = 1; k <= game::kBonusPictures; ++k) Paint(k, static_cast<std::uint8_t>(10 * k));
  }
  static std::pair<int, int> Position(int kind) {
    return {game::BonusSprite(kind)->x, game::BonusSprite(kind)->y};
  }
};

TEST_F(BonusTest, EachPlacementReseedsAndDrawsKindThenXThenY) {
  std::array<int, 4> seen{};
  for (int tick = 0; tick < 300; ++tick) {
    NextTick();
    // Seeding here and again inside SpawnBonus falls within the same tick, so both draw the same
    // numbers. The three draws below must keep the order kind, x, y, since the ranges for x and y
    // depend on the kind.
    machine::Randomize();
    const int kind = 1 + machine::Random(3);
    const int x = 30 + machine::Random(static_cast<std::uint16_t>(kRules[kind].xRange));
    const int y = 30 + machine::Random(static_cast<std::uint16_t>(kRules[kind].yRange));
    ASSERT_FALSE(s.BonusShown);
    game::SpawnBonus();
    ASSERT_TRUE(s.BonusShown);
    ASSERT_EQ(s.CurrentBonus, kind) << "tick " << tick;
    ASSERT_EQ(Position(kind), std::make_pair(x, y)) << "tick " << tick;
    // Picture and erase box inside the open field.
    ASSERT_GE(x, 30);
    ASSERT_GE(y, 30);
    // The tightest case is kind 1 at its largest x: 30 + 219 + 36 = 285.
    ASSERT_LE(x + kRules[kind].eraseRight, 290);
    ASSERT_LE(y + kRules[kind].eraseBelow, 170);
    ASSERT_EQ(Pixel(x, y), 10 * kind);
    ASSERT_EQ(Pixel(x + kRules[kind].width - 1, y + kRules[kind].height - 1), 10 * kind);
    ++seen[kind];
    // Without this the next SpawnBonus would leave the shown picture where it is.
    s.BonusShown = false;
  }
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[2], 0);
  EXPECT_GT(seen[3], 0);
}

TEST_F(BonusTest, PlacementsWithinOneTickAreAlikeAndAShownPictureStays) {
  game::SpawnBonus();
  const int kind = s.CurrentBonus;
  const std::pair<int, int> place = Position(kind);
  s.BonusShown = false;
  game::SpawnBonus();
  EXPECT_EQ(s.CurrentBonus, kind);
  EXPECT_EQ(Position(kind), place);

  // Blacks the picture's corner as a marker; a redraw would bring its colour back.
  Put(place.first, place.second, 0);
  for (int tick = 0; tick < 20; ++tick) {
    NextTick();
    game::SpawnBonus();
    ASSERT_EQ(s.CurrentBonus, kind);
    ASSERT_EQ(Position(kind), place);
  }
  EXPECT_EQ(Pixel(place.first, place.second), 0);  // not drawn again
}

TEST_F(BonusTest, RefreshRedrawsOnlyWhileTheTailIsInsideTheStrictWindow) {
  for (int kind = 1; kind <= 3; ++kind) {
    const PictureRules& r = kRules[kind];
    struct Case {
      int dx, dy;
      bool redrawn;
    };
    // The cases step on and just over each edge. For kind 1 at (100, 60) the tail counts as inside
    // from x 99 to 137 and from y 59 to 102, so x 98 and 138 must leave the marker black.
    const std::vector<Case> cases = {
        {-1, -1, true},  {-2, 5, false},          {5, -2, false},          {r.lastRight, r.lastBelow, true},
        {r.lastRight + 1, 5, false}, {5, r.lastBelow + 1, false}, {r.lastRight, -1, true}, {-1, r.lastBelow, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " tail at +" << c.dx << ",+" << c.dy);
      PlacePicture(kind, 100, 60);
      Put(100, 60, 0);
      s.worm.X[50] = static_cast<std::int16_t>(100 + c.dx);
      s.worm.Y[50] = static_cast<std::int16_t>(60 + c.dy);
      game::RefreshBonus();
      EXPECT_EQ(Pixel(100, 60), c.redrawn ? 10 * kind : 0);
    }
  }
  // The tail is inside the window again, but no picture is shown, so nothing may be drawn.
  PlacePicture(1, 100, 60);
  Put(100, 60, 0);
  s.worm.X[50] = 100;
  s.worm.Y[50] = 60;
  s.BonusShown = false;
  game::RefreshBonus();
  EXPECT_EQ(Pixel(100, 60), 0);
}

TEST_F(BonusTest, CollectScoresBlacksOutTheEraseBoxAndAddsThirtyEntriesOnTheTail) {
  for (int kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    const PictureRules& r = kRules[kind];
    // The coloured ground reaches beyond the largest erase box on all sides, so a box that is a
    // pixel too big or too small shows. For kind 1 exactly x 100 to 136 and y 60 to 101 must turn
    // black.
    for (int x = 90; x <= 150; ++x) {
      for (int y = 50; y <= 120; ++y) Put(x, y, 7);
    }
    PlacePicture(kind, 100, 60);
    s.Score = 2;
    s.worm.Length = 50;
    s.worm.X[50] = 77;
    s.worm.Y[50] = 88;
    // Entry 81 is the first one beyond the grown worm, 50 + 30 = 80, and its values must survive
    // the pick-up.
    s.worm.X[81] = 5;
    s.worm.Y[81] = 6;
    game::CollectBonus();
    EXPECT_EQ(s.Score, 3);
    EXPECT_FALSE(s.BonusShown);
    EXPECT_EQ(s.CurrentBonus, kind);
    EXPECT_EQ(Position(kind), std::make_pair(100, 60));
    for (int x = 90; x <= 150; ++x) {
      for (int y = 50; y <= 120; ++y) {
        const bool inBox = x >= 100 && x <= 100 + r.eraseRight && y >= 60 && y <= 60 + r.eraseBelow;
        ASSERT_EQ(Pixel(x, y), inBox ? 0 : 7) << x << "," << y;
      }
    }
    EXPECT_EQ(s.worm.Length, 80);
    for (int i = 50; i <= 80; ++i) {
      ASSERT_EQ(s.worm.X[i], 77) << i;
      ASSERT_EQ(s.worm.Y[i], 88) << i;
    }
    EXPECT_EQ(s.worm.X[81], 5);
    EXPECT_EQ(s.worm.Y[81], 6);
  }
}

TEST_F(BonusTest, GrowthStopsBeforeTheSpareEntryWouldLeaveTheArrays) {
  struct Case {
    std::int16_t length;
    std::int16_t grown;
  };
  // Growth is all or nothing: 5969 + 30 = 5999 still fits, while 5970 + 30 = 6000 would take the
  // entry a frame needs as its spare, so the length stays at 5970. The score and the erasing
  // happen in either case.
  for (const Case c : {Case{5969, 5999}, Case{5970, 5970}, Case{5990, 5990}, Case{5999, 5999}}) {
    SCOPED_TRACE(c.length);
    PlacePicture(1, 100, 60);
    s.Score = 7;
    s.worm.Length = c.length;
    s.worm.X[c.length] = 44;
    s.worm.X[6000] = -3;
    game::CollectBonus();
    EXPECT_EQ(s.Score, 8);
    EXPECT_EQ(Pixel(100, 60), 0);
    EXPECT_EQ(s.worm.Length, c.grown);
    EXPECT_EQ(s.worm.X[c.grown], 44);
    EXPECT_EQ(s.worm.X[6000], -3);  // never written by a pick-up
  }
}

TEST_F(BonusTest, FrameAtFullLengthUsesTheLastEntryAsSpare) {
  game::SetUpGame();
  s.worm.Length = 5999;
  s.worm.X[5999] = 77;
  s.worm.Y[5999] = 77;
  // Pictures painted wholly in colour 0 are transparent, so one that gets placed cannot disturb
  // the pixel checked below.
  Paint(1, 0);
  Paint(2, 0);
  Paint(3, 0);
  Frames(1);
  EXPECT_EQ(s.worm.X[6000], 77);
  EXPECT_EQ(s.worm.Y[6000], 77);
  // The first frame has moved the old tail position into entry 6000; the second must black out
  // that cell, which the colour 9 makes visible.
  Put(77, 77, 9);
  Frames(1);
  EXPECT_EQ(Pixel(77, 77), 0);
}

TEST_F(BonusTest, HeadPassesThroughThePictureWhereItIsTransparent) {
  Paint(1, 40);
  // With the picture's top at y 80, its row 20 lies on screen row 100, the one the head travels
  // along. The head therefore meets only colour 0, and no pick-up is counted.
  std::fill_n(gfx13::SpritePixels(game::BonusSprite(1)) + 20 * 36, 36, 0);  // row 20 clear
  PlacePicture(1, 150, 80);
  Frames(100);
  EXPECT_EQ(s.worm.X[1], 200);
  EXPECT_EQ(s.Score, 0);
  EXPECT_TRUE(s.BonusShown);
  // Rows 19 and 21 of the picture, next to the cleared one, must still be there after the worm has
  // gone by.
  EXPECT_EQ(Pixel(150, 99), 40);
  EXPECT_EQ(Pixel(185, 101), 40);
}

TEST_F(BonusTest, PictureOverTheBodyIsRepairedAfterTheTailPasses) {
  // Everything but one pixel of the picture is cleared, so that pixel alone shows who drew last:
  // the body, or the repair of the picture.
  for (int k = 1; k <= 3; ++k) Paint(k, 0);
  Frames(60);
  gfx13::Sprite* picture = game::BonusSprite(1);
  gfx13::SpritePixels(picture)[10 * 36 + 5] = 40;  // lands on the body cell (125, 100)
  PlacePicture(1, 120, 90);
  ASSERT_EQ(Pixel(125, 100), 40);
  Frames(1);
  EXPECT_NE(Pixel(125, 100), 40);  // the body is drawn over it
  EXPECT_NE(Pixel(125, 100), 0);
  Frames(30);  // the tail has passed the cell and blacked it out
  EXPECT_EQ(Pixel(125, 100), 40);
  // The picture was laid over the body behind the head, so the head never touched its coloured
  // pixel.
  EXPECT_EQ(s.Score, 0);
}

}  // namespace

// One game of the worm, frame by frame, on the headless machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "game/entry.h"
#include "game/play.h"
#include "game/state.h"
#include "gfx13/gfx13.h"
#include "pacer/pacer.h"
#include "machine/clock.h"
#include "hosts/headless/host.h"
#include "machine/keyboard.h"
#include "machine/runtime.h"
#include "game_fixture.h"
#include "test_machine.h"

namespace {

using game::FrameEnd;

// Machine time is counted in nanoseconds, so the bounds below are multiples of a million.
constexpr std::uint64_t kMs = 1'000'000;
using testing_support::kPictureSizes;
// A frame with a body step lasts its 10 ms delay plus the drawing and the key tests, which
// take well under a millisecond of machine time; the first delay of a run calibrates instead.
constexpr std::uint64_t kFrameMinNs = 10 * kMs;
constexpr std::uint64_t kFrameMaxNs = 11 * kMs;
// Two ticks of about 55 ms make 110, and one more millisecond is left for the drawing.
constexpr std::uint64_t kFirstFrameMaxNs = 111 * kMs;  // up to two timer ticks, and the drawing

// The colour of body entry i: 91, 93 .. 111, 109 .. 89, then again.
std::uint8_t BodyColour(int entry) {
  // Entries count from 1, so entry 1 has phase 0 and entry 23 starts the cycle again. The colour
  // rises for phases 0 to 10 and falls for 11 to 21: entry 11 gives 91 + 20 = 111, entry 12 gives
  // 109, entry 22 gives 109 - 20 = 89.
  const int phase = (entry - 1) % 22;
  return static_cast<std::uint8_t>(phase < 11 ? 91 + 2 * phase : 109 - 2 * (phase - 11));
}

// The frame's colour at (x, y) after DrawPlayfieldFrame, 0 in the open field.
std::uint8_t FrameColour(int x, int y) {
  // The right and bottom distances are taken from 320 and 200, not 319 and 199, so those sides
  // start at k = 1. The open field is therefore x 30..290 and y 30..170, with the first frame
  // colour at 29 on one side and 291 or 171 on the other.
  const int k = std::min({x, y, 320 - x, 200 - y});
  // The integer division gives two neighbouring bands the same colour: k 28 and 29 both give 214,
  // k 0 and 1 both give 200.
  return k <= 29 ? static_cast<std::uint8_t>(200 + k / 2) : 0;
}

// Counts lit pixels over exactly the cells where FrameColour is 0. A picture's pixels count as
// well as the worm's, so tests that use the figure for the worm alone must keep pictures out of
// the field.
int NonBlackInField() {
  int count = 0;
  for (std::int16_t y = 30; y <= 170; ++y) {
    for (std::int16_t x = 30; x <= 290; ++x) count += gfx13::GetPixel(x, y) != 0 ? 1 : 0;
  }
  return count;
}

std::uint8_t Pixel(int x, int y) { return gfx13::GetPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)); }

// A key as PushKey takes it. An arrow has character 0 and is told by its scan code; a letter is
// told by its character and carries scan 0.
struct Key {
  std::uint8_t character;
  std::uint8_t scan;
};
// The arrows' scan codes 72, 75, 77 and 80 are also the character codes of 'H', 'K', 'M' and 'P'.
// This is why the capitals steer like the arrows, and why LastKey reads 72 after either form of
// Up.
constexpr Key kUpArrow{0, 72};
constexpr Key kLeftArrow{0, 75};
constexpr Key kRightArrow{0, 77};
constexpr Key kDownArrow{0, 80};
constexpr Key Letter(char c) { return {static_cast<std::uint8_t>(c), 0}; }

class PlayFrameTest : public testing_support::GameFixture {
 protected:
  // A failed assertion here returns from Press alone; the calling test runs on.
  static void Press(Key key) { ASSERT_TRUE(machine::PushKey(key.character, key.scan)); }
  // Entry 1 is the cell the worm enters in the next frame. The front that is already drawn is
  // entry 2, one cell behind it after an ordinary frame.
  std::pair<int, int> Head() const { return {s.worm.X[1], s.worm.Y[1]}; }
  std::pair<int, int> Entry(int i) const { return {s.worm.X[i], s.worm.Y[i]}; }
};

// The whole screen is compared with FrameColour, then four points with figures worked out by hand,
// so that a mistake in FrameColour itself would show.
TEST_F(PlayFrameTest, PlayfieldFrameIsThirtyBandsAroundABlackField) {
  for (std::int16_t y = 0; y < 200; ++y) {
    for (std::int16_t x = 0; x < 320; ++x) {
      // The buffer gets 77 and the screen 5, two colours that FrameColour never gives. A pixel
      // left over from either one fails the comparison.
      gfx13::PutPixelBuf(x, y, 77);
      gfx13::PutPixel(x, y, 5);
    }
  }
  game::DrawPlayfieldFrame();
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) ASSERT_EQ(Pixel(x, y), FrameColour(x, y)) << x << "," << y;
  }
  EXPECT_EQ(Pixel(29, 100), 214);
  EXPECT_EQ(Pixel(291, 100), 214);
  EXPECT_EQ(Pixel(100, 171), 214);
  EXPECT_EQ(Pixel(319, 199), 200);
}

TEST_F(PlayFrameTest, SetUpPutsTheWholeWormOnTheStartCell) {
  // These fields get values a played game could leave, so that the checks below tell a real reset
  // from a field that happened to be right.
  s.Score = 4;
  s.WallHit = true;
  s.GraceCount = 2;
  s.Heading = game::kUp;
  s.LastKey = 27;
  s.CurrentBonus = 3;
  s.ShownScore = 4;
  game::SetUpGame();
  EXPECT_EQ(s.Score, 0);
  EXPECT_FALSE(s.WallHit);
  EXPECT_FALSE(s.BonusShown);
  EXPECT_EQ(s.GraceCount, 0);
  EXPECT_EQ(s.Heading, game::kRight);
  EXPECT_EQ(s.LastHeading, game::kRight);
  EXPECT_EQ(s.LastKey, 97);
  // The picture number and the last shown score outlive the set-up; the score box test relies on
  // this for ShownScore.
  EXPECT_EQ(s.CurrentBonus, 3);
  EXPECT_EQ(s.ShownScore, 4);
  EXPECT_EQ(s.worm.Length, 50);
  // One entry past Length is checked too: entry Length + 1 remembers the cell to black out, so it
  // must start on the start cell.
  for (int i = 1; i <= 51; ++i) EXPECT_EQ(Entry(i), std::make_pair(100, 100)) << i;
  EXPECT_EQ(NonBlackInField(), 0);
}

TEST_F(PlayFrameTest, FirstFramesOfTheRunEraseInsideTheOpenField) {
  Frames(2);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (FrameColour(x, y) != 0) {
        ASSERT_EQ(Pixel(x, y), FrameColour(x, y)) << x << "," << y;
      }
    }
  }
}

TEST_F(PlayFrameTest, WormUnrollsToTheRightWithItsFrontInColour93) {
  // Sixty frames take the 50-entry worm past the point where its tail leaves the start cell.
  for (int n = 1; n <= 60; ++n) {
    ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
    ASSERT_EQ(Head(), std::make_pair(100 + n, 100));
    // The start cell is blacked out once entry 51 leaves it; from then on the cell the tail
    // has just left shows too.
    ASSERT_EQ(NonBlackInField(), n <= 50 ? std::min(n, 49) : 50) << "frame " << n;
  }
  // Entry k >= 2 lies k - 2 cells behind the front; the 50th pixel is the cell the tail left.
  for (int j = 0; j < 50; ++j) {
    // For j = 48 this is entry 50 on cell 111. For j = 49 the minimum holds it at entry 50, since
    // cell 110 keeps the colour the tail drew there a frame earlier.
    EXPECT_EQ(Pixel(159 - j, 100), BodyColour(std::min(j + 2, 50))) << "cell " << 159 - j;
  }
  EXPECT_EQ(Pixel(159, 100), 93);
  EXPECT_EQ(Pixel(160, 100), 0);
  EXPECT_EQ(Pixel(109, 100), 0);
  EXPECT_EQ(s.BodyColor, BodyColour(50));
}

TEST_F(PlayFrameTest, FirstStepIsRightAndKeysWaitForTheSecondFrame) {
  Press(kUpArrow);
  ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
  EXPECT_EQ(s.GraceCount, 1);
  EXPECT_EQ(Head(), std::make_pair(101, 100));
  // The key is still queued: the first frame leaves it unread, and the second one takes it.
  EXPECT_TRUE(machine::KeyPressed());
  ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
  EXPECT_EQ(s.GraceCount, 2);
  EXPECT_EQ(s.LastKey, 72);
  // The second frame draws the front on (101, 100) first and then turns, so the head goes up from
  // there.
  EXPECT_EQ(Head(), std::make_pair(101, 99));
  EXPECT_FALSE(machine::KeyPressed());
}

TEST_F(PlayFrameTest, PictureUnderTheStartCellHoldsTheFirstFrameAndIsCollectedInTheSecond) {
  // Two neighbouring pixels are lit because the head moves from 100 to 101 in the held frame and
  // must still be on the picture in the second one.
  gfx13::SpritePixels(game::BonusSprite(1))[0] = 40;
  gfx13::SpritePixels(game::BonusSprite(1))[1] = 40;
  PlacePicture(1, 100, 100);
  const std::uint64_t start = machine::MachineTimeNs();
  ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
  EXPECT_LT(machine::MachineTimeNs() - start, 1 * kMs);  // no body step, no delay
  EXPECT_EQ(s.GraceCount, 1);
  EXPECT_EQ(s.Score, 0);
  EXPECT_TRUE(s.BonusShown);
  EXPECT_EQ(Head(), std::make_pair(101, 100));
  EXPECT_EQ(Pixel(100, 100), 40);
  // These are the picture's two pixels; no part of the worm has been drawn yet.
  EXPECT_EQ(NonBlackInField(), 2);

  const std::uint64_t second = machine::MachineTimeNs();
  ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
  EXPECT_GE(machine::MachineTimeNs() - second, kFrameMinNs);
  // The first frame made no delay, so the calibration falls into this one and the wider bound
  // applies.
  EXPECT_LT(machine::MachineTimeNs() - second, kFirstFrameMaxNs);  // the run's first delay
  EXPECT_EQ(s.GraceCount, 2);
  EXPECT_EQ(s.Score, 1);
  EXPECT_FALSE(s.BonusShown);
  // A pick-up adds 30 entries to the starting 50.
  EXPECT_EQ(s.worm.Length, 80);
  EXPECT_EQ(Pixel(101, 100), 93);
}

struct KeyStep {
  std::vector<Key> keys;  // pressed before the frame
  int dx, dy;             // the head's step in that frame
};
struct SteerCase {
  const char* name;
  std::vector<KeyStep> steps;
};

// Each case names the keys pressed before a frame and the step that must follow. Where two keys
// are pressed for one frame, the earlier is lost even if the later is refused: Up then Left while
// going right keeps (1, 0).
TEST_F(PlayFrameTest, KeysSteerAndReversalsAreRefused) {
  const std::vector<SteerCase> cases = {
      {"letters", {{{Letter('H')}, 0, -1}, {{}, 0, -1}, {{Letter('K')}, -1, 0}, {{}, -1, 0},
                   {{Letter('P')}, 0, 1}, {{Letter('M')}, 1, 0}}},
      {"arrows", {{{kUpArrow}, 0, -1}, {{kRightArrow}, 1, 0}, {{kDownArrow}, 0, 1}, {{}, 0, 1}, {{kLeftArrow}, -1, 0}}},
      {"reversal refused while it stays the last key",
       {{{kLeftArrow}, 1, 0}, {{}, 1, 0}, {{}, 1, 0}, {{Letter('H')}, 0, -1}, {{Letter('P')}, 0, -1},
        {{}, 0, -1}, {{Letter('K')}, -1, 0}, {{kRightArrow}, -1, 0}, {{kDownArrow}, 0, 1}, {{kUpArrow}, 0, 1}}},
      {"only the last key counts",
       {{{kUpArrow, kLeftArrow}, 1, 0}, {{Letter('H'), Letter('a')}, 1, 0}, {{Letter('a'), Letter('H')}, 0, -1},
        {{kDownArrow, Letter('K')}, -1, 0}}},
      {"other keys do nothing", {{{Letter('x')}, 1, 0}, {{Letter('m')}, 1, 0}, {{Letter('k')}, 1, 0}}},
  };
  for (const SteerCase& c : cases) {
    SCOPED_TRACE(c.name);
    game::SetUpGame();
    // Two frames use up the one that leaves keys waiting, and in the first case the calibrating
    // delay too, so the timing bounds below hold from step 0.
    Frames(2);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      for (Key key : c.steps[i].keys) Press(key);
      // The position is taken before the frame, so the table can give steps instead of cells.
      const auto [x, y] = Head();
      const std::uint64_t start = machine::MachineTimeNs();
      ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
      EXPECT_GE(machine::MachineTimeNs() - start, kFrameMinNs);
      EXPECT_LT(machine::MachineTimeNs() - start, kFrameMaxNs);
      EXPECT_EQ(Head(), std::make_pair(x + c.steps[i].dx, y + c.steps[i].dy));
      EXPECT_EQ(s.LastHeading, s.Heading);
      // A frame empties the key queue, even of keys that have no effect; otherwise one would carry
      // over into the next step.
      EXPECT_FALSE(machine::KeyPressed());
    }
  }
}

// Small 'p' pauses, while capital 'P' shares its code with the Down arrow. As the key that ends a
// pause, 'P' is used up and does not steer, but an Up arrow still turns the worm in the frame
// after.
TEST_F(PlayFrameTest, SmallPPausesUntilAKeyThatOnlyAnArrowLetsSteer) {
  struct Case {
    const char* name;
    Key ending;
    int dx, dy;  // the step of the frame after the pause
  };
  const std::vector<Case> cases = {
      {"letter", Letter('x'), 1, 0},
      {"Esc ends the pause, not the game", Letter('\x1b'), 1, 0},
      {"capital P", Letter('P'), 1, 0},
      {"Up arrow", kUpArrow, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game::SetUpGame();
    Frames(3);
    Press(Letter('p'));
    // The key arrives after 1000 ms of machine time, so a frame lasting at least that long shows
    // that the pause waited for it.
    hosts::headless::AddScriptedKey(1000, c.ending.character, c.ending.scan);
    const std::uint64_t start = machine::MachineTimeNs();
    ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
    EXPECT_GE(machine::MachineTimeNs() - start, 1000 * kMs);
    // LastKey is back at 97, the value SetUpGame gives it, so neither the 'p' nor the key that
    // ended the pause remains there.
    EXPECT_EQ(s.LastKey, 97);
    // The paused frame still makes its step: 103 after three frames, 104 now.
    EXPECT_EQ(Head(), std::make_pair(104, 100));
    EXPECT_EQ(hosts::headless::ScriptedKeysLeft(), 0);
    ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
    EXPECT_EQ(Head(), std::make_pair(104 + c.dx, 100 + c.dy));
    EXPECT_FALSE(machine::QuitRequested());
  }
}

TEST_F(PlayFrameTest, EscEndsTheGameAfterTheBodyStep) {
  Press(Letter('\x1b'));
  ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
  const std::uint64_t start = machine::MachineTimeNs();
  ASSERT_EQ(game::RunFrame(), FrameEnd::kEscape);
  EXPECT_GE(machine::MachineTimeNs() - start, kFrameMinNs);
  EXPECT_LT(machine::MachineTimeNs() - start, kFrameMaxNs);
  EXPECT_EQ(s.LastKey, 27);
  EXPECT_FALSE(s.WallHit);
  // The body step has run but the head's move has not, so entries 1 and 2 share the cell.
  EXPECT_EQ(Head(), std::make_pair(101, 100));
  EXPECT_EQ(Entry(2), std::make_pair(101, 100));
  EXPECT_EQ(Pixel(101, 100), 93);
}

// Steers by letters, one letter before each frame.
void Steer(const char* letters) {
  for (const char* c = letters; *c != '\0'; ++c) {
    // Both assertions leave Steer and not the test, which then goes on to its own checks of the
    // head.
    ASSERT_TRUE(machine::PushKey(static_cast<std::uint8_t>(*c), 0));
    ASSERT_EQ(game::RunFrame(), FrameEnd::kNone) << "at '" << *c << "'";
  }
}

TEST_F(PlayFrameTest, HeadMayEnterTheCellTheTailJustLeft) {
  // With ten entries the worm is exactly as long as the round of 3 up, 2 left, 3 down and 2 right.
  s.worm.Length = 10;
  Frames(20);
  // A round of ten cells: the head always enters the cell the tail left in the same frame.
  for (int round = 0; round < 3; ++round) Steer("HHHKKPPPMM");
  EXPECT_EQ(Head(), std::make_pair(120, 100));
  EXPECT_EQ(NonBlackInField(), 10);
}

TEST_F(PlayFrameTest, HeadOnAShownBodyCellEndsBeforeTheBodyStep) {
  s.worm.Length = 10;
  Frames(20);
  // From (120, 100) this goes up to y 98, left to x 118 and down to y 100, back onto the row the
  // worm came along.
  Steer("HHKKPP");
  // The head is on (118, 100), entry 9's cell.
  ASSERT_EQ(Head(), std::make_pair(118, 100));
  ASSERT_EQ(Entry(9), std::make_pair(118, 100));
  const std::uint64_t start = machine::MachineTimeNs();
  EXPECT_EQ(game::RunFrame(), FrameEnd::kBodyBeforeStep);
  // Under a millisecond means that the frame ended without its 10 ms delay.
  EXPECT_LT(machine::MachineTimeNs() - start, 1 * kMs);
  EXPECT_FALSE(s.WallHit);
  EXPECT_EQ(Head(), std::make_pair(118, 100));
  EXPECT_EQ(Entry(2), std::make_pair(118, 99));
  // The cell keeps entry 9's colour, 91 + 16 = 107; a body step would have painted the front's 93
  // over it.
  EXPECT_EQ(Pixel(118, 100), BodyColour(9));
  EXPECT_EQ(s.Score, 0);
}

TEST_F(PlayFrameTest, PickUpScoresBlacksOutThePictureAndParksTheTailFor30Steps) {
  Paint(1, 40);
  PlacePicture(1, 150, 80);
  // Marks just outside the erase box and on its last column and row, beyond the picture.
  const std::vector<std::pair<int, int>> outside = {{149, 85}, {187, 85}, {160, 79}, {160, 122}};
  const std::vector<std::pair<int, int>> inside = {{186, 85}, {160, 121}, {186, 121}};
  for (auto [x, y] : outside) gfx13::PutPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 7);
  for (auto [x, y] : inside) gfx13::PutPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 7);
  // After 50 frames the head is at (150, 100), on the picture's left column but not yet collected:
  // the frame that follows tests the cell.
  Frames(50);
  ASSERT_EQ(Head(), std::make_pair(150, 100));
  ASSERT_EQ(s.Score, 0);
  const std::pair<int, int> tail = Entry(50);
  ASSERT_EQ(tail, std::make_pair(101, 100));

  ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
  EXPECT_EQ(s.Score, 1);
  EXPECT_FALSE(s.BonusShown);
  EXPECT_EQ(s.worm.Length, 80);
  for (int x = 150; x <= 186; ++x) {
    for (int y = 80; y <= 121; ++y) {
      // The new front has been drawn on this cell after the erase.
      if (x == 150 && y == 100) continue;
      ASSERT_EQ(Pixel(x, y), 0) << x << "," << y;
    }
  }
  EXPECT_EQ(Pixel(150, 100), 93);
  for (auto [x, y] : outside) EXPECT_EQ(Pixel(x, y), 7) << x << "," << y;
  // The 30 new entries and the one after them start on the old tail cell, so the tail rests there
  // while the copies are used up one step at a time.
  for (int i = 51; i <= 81; ++i) EXPECT_EQ(Entry(i), tail) << i;
  EXPECT_EQ(Entry(50), std::make_pair(102, 100));

  Paint(1, 0);  // later pictures stay invisible
  // The pick-up frame was the first of the 30 steps, so the count goes on from 2.
  for (int step = 2; step <= 30; ++step) {
    ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
    ASSERT_EQ(Entry(80), tail) << "body step " << step;
    ASSERT_NE(Pixel(tail.first, tail.second), 0);
  }
  ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
  EXPECT_EQ(Entry(80), std::make_pair(102, 100));
  // The tail has left its cell, which this frame's erase has blacked out.
  for (int x = 102; x <= 180; ++x) EXPECT_NE(Pixel(x, 100), 0) << x;
  EXPECT_EQ(Pixel(101, 100), 0);
  EXPECT_EQ(Pixel(181, 100), 0);
}

TEST_F(PlayFrameTest, HeadOnTheParkedTailEndsAfterTheBodyStep) {
  s.worm.Length = 11;
  gfx13::SpritePixels(game::BonusSprite(1))[0] = 40;
  PlacePicture(1, 125, 100);
  Frames(25);
  const std::pair<int, int> tail = Entry(11);
  ASSERT_EQ(tail, std::make_pair(115, 100));
  Frames(1);  // the pick-up and the first of the tail's 30 steps on its cell
  ASSERT_EQ(s.Score, 1);
  ASSERT_EQ(s.worm.Length, 41);
  // Round about, so that the head arrives with the frame of the tail's 31st step, when only
  // the tail entry was left on the cell.
  Steer("HHHHHHHHHKKKKKKKKKKKPPPPPPPPP");
  ASSERT_EQ(Head(), tail);
  ASSERT_EQ(Entry(41), tail);
  ASSERT_NE(Entry(40), tail);
  EXPECT_EQ(game::RunFrame(), FrameEnd::kBodyAfterStep);
  EXPECT_FALSE(s.WallHit);
  EXPECT_EQ(Head(), tail);
  EXPECT_EQ(Entry(2), tail);
  EXPECT_NE(Entry(41), tail);
  EXPECT_EQ(Pixel(tail.first, tail.second), 93);
}

// The frame's colour under the head scores like a picture, so the game ends with one point, 30
// more entries and the picture erased, though the worm was never near it.
TEST_F(PlayFrameTest, WallEndsTheGameWithThePointAndGrowthOfThePickUp) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, char>> keys;  // (frame, letter pressed before it)
    int frames;                              // the frame that ends the game
    std::pair<int, int> head;
  };
  const std::vector<Case> cases = {
      {"right", {}, 192, {291, 100}},
      {"top", {{3, 'H'}}, 74, {102, 29}},
      {"bottom", {{3, 'P'}}, 74, {102, 171}},
      {"left", {{3, 'H'}, {12, 'K'}}, 85, {29, 91}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game::SetUpGame();
    Paint(2, 50);
    // The picture lies off all four paths, so the point can come from the wall alone.
    PlacePicture(2, 40, 130);
    int frame = 0;
    FrameEnd end = FrameEnd::kNone;
    // The limit of 400 ends the loop if no wall is met. In the "top" case the turn in frame 3
    // leaves 71 steps from y 100 to 29, made by frames 3 to 73, and frame 74 ends the game.
    while (end == FrameEnd::kNone && frame < 400) {
      ++frame;
      for (auto [at, letter] : c.keys) {
        if (at == frame) Press(Letter(letter));
      }
      end = game::RunFrame();
    }
    EXPECT_EQ(end, FrameEnd::kWall);
    EXPECT_EQ(frame, c.frames);
    EXPECT_TRUE(s.WallHit);
    EXPECT_EQ(Head(), c.head);
    EXPECT_EQ(Pixel(c.head.first, c.head.second), 214);
    // The wall is found before the body step, so the front was never drawn on the frame.
    EXPECT_NE(Entry(2), c.head);
    EXPECT_EQ(s.Score, 1);
    EXPECT_EQ(s.worm.Length, 80);
    EXPECT_FALSE(s.BonusShown);
    EXPECT_EQ(s.CurrentBonus, 2);
    EXPECT_EQ(Pixel(40, 130), 0);
    EXPECT_EQ(Pixel(65, 168), 0);
  }
}

TEST_F(PlayFrameTest, ScoreBoxIsDrawnOnlyWhenTheScoreDiffersFromTheLastShown) {
  for (const std::int16_t shown : {std::int16_t{0}, std::int16_t{3}}) {
    SCOPED_TRACE(shown);
    game::SetUpGame();
    // Set after SetUpGame, with the score at 0: 0 means nothing new to show, 3 forces a drawing.
    s.ShownScore = shown;
    ASSERT_EQ(game::RunFrame(), FrameEnd::kNone);
    EXPECT_EQ(s.ShownScore, 0);
    EXPECT_EQ(s.ScoreBoxText.View(), "0");
    int digitPixels = 0;
    for (int x = 155; x <= 190; ++x) {
      for (int y = 175; y <= 190; ++y) {
        const std::uint8_t c = Pixel(x, y);
        if (shown == 0) {
          // The box lies on the frame's bands, so an undrawn box still shows their colours.
          ASSERT_EQ(c, FrameColour(x, y)) << x << "," << y;
        } else {
          ASSERT_TRUE(c == 0 || c == 255) << x << "," << y;
          digitPixels += c == 255 ? 1 : 0;
        }
      }
    }
    if (shown != 0) {
      EXPECT_GT(digitPixels, 0);
    }
    EXPECT_EQ(Pixel(154, 180), FrameColour(154, 180));
    EXPECT_EQ(Pixel(191, 180), FrameColour(191, 180));
    // Unchanged in the frames after.
    gfx13::PutPixel(156, 176, 9);
    Frames(1);
    // The mark would be painted over if the box were drawn again.
    EXPECT_EQ(Pixel(156, 176), 9);
  }
}

TEST_F(PlayFrameTest, StartGameRunsFramesUntilTheWall) {
  const std::uint64_t start = machine::MachineTimeNs();
  game::StartGame();
  EXPECT_TRUE(s.WallHit);
  EXPECT_EQ(Head(), std::make_pair(291, 100));
  EXPECT_EQ(s.Score, 1);
  // 192 frames: the first calibrates, the last meets the wall before its body step.
  EXPECT_GE(machine::MachineTimeNs() - start, 190 * kFrameMinNs);
  // The bounds come to 1900 ms and 111 + 2090 = 2201 ms.
  EXPECT_LT(machine::MachineTimeNs() - start, kFirstFrameMaxNs + 190 * kFrameMaxNs);
}

TEST_F(PlayFrameTest, StartGameReturnsAtEsc) {
  // The key is queued before the start. The first frame leaves it waiting and the second ends the
  // game, hence the head at 101.
  Press(Letter('\x1b'));
  game::StartGame();
  EXPECT_FALSE(s.WallHit);
  EXPECT_EQ(s.LastKey, 27);
  EXPECT_EQ(Head(), std::make_pair(101, 100));
}

TEST_F(PlayFrameTest, AskedToEndDuringAPauseTheGameEndsAtOnce) {
  Press(Letter('p'));
  game::StartGame();  // the pause waits for a key the script never gives
  EXPECT_TRUE(machine::QuitRequested());
  EXPECT_FALSE(s.WallHit);
  // A request to end reads as Esc, so the game ends as it does for that key.
  EXPECT_EQ(s.LastKey, 27);
  EXPECT_EQ(Head(), std::make_pair(101, 100));
}

TEST_F(PlayFrameTest, AskedToEndTheNextFrameEndsTheGame) {
  EXPECT_EQ(machine::ReadKey(), 27);  // no script: the host asks the program to end
  ASSERT_TRUE(machine::QuitRequested());
  // This is the game's first frame, which would leave an ordinary key waiting; a request to end is
  // not held back.
  EXPECT_EQ(game::RunFrame(), FrameEnd::kEscape);
  EXPECT_EQ(s.LastKey, 27);
}

}  // namespace

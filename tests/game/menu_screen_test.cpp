// The title menu: keys, the drawn box and bar, and the TOP 10 view with its leftovers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "game/menu.h"
#include "game/scores.h"
#include "gfx13/gfx13.h"
#include "machine/bios.h"
#include "hosts/headless/host.h"
#include "hosts/keymap.h"
#include "machine/runtime.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace {

using game::MenuChoice;

// Differs from the colours the menu draws with (0, 123 and 255) and from the 1 used for text
// masks, so pixels left alone can be recognised.
constexpr std::uint8_t kBackground = 7;

using testing_support::KeysFromNames;

std::uint8_t Pixel(int x, int y) { return machine::Frame()[y * machine::kScreenWidth + x]; }

void FillFrame(std::uint8_t colour) { std::memset(machine::Frame(), colour, machine::kFrameSize); }

// The pixels that text drawn alone on a black screen sets, as a frame-sized mask.
std::vector<bool> TextMask(const std::vector<std::pair<std::string, std::pair<int, int>>>& texts) {
  // The frame is saved here and put back below, so a mask can be built before or after the screen
  // under test is drawn without disturbing it.
  std::vector<std::uint8_t> saved(machine::Frame(), machine::Frame() + machine::kFrameSize);
  FillFrame(0);
  for (const auto& [text, at] : texts) {
    gfx13::DrawText(machine::BoundedText(text), static_cast<std::int16_t>(at.first), static_cast<std::int16_t>(at.second), 1);
  }
  std::vector<bool> mask(machine::kFrameSize);
  for (int i = 0; i < machine::kFrameSize; ++i) mask[i] = machine::Frame()[i] == 1;
  std::copy(saved.begin(), saved.end(), machine::Frame());
  return mask;
}

bool Masked(const std::vector<bool>& mask, int x, int y) { return mask[y * machine::kScreenWidth + x]; }

// Looks at the ten digits, eight bytes each. With a blank font the mask comparisons still hold,
// since expected and drawn text are both empty, but tests that count lit text pixels can't pass
// and are skipped.
bool FontHasGlyphs() {
  const std::uint8_t* digits = machine::RomFont() + '0' * 8;
  return std::any_of(digits, digits + 80, [](std::uint8_t b) { return b != 0; });
}

// The item whose bar is shown, judged at column 119 where no text reaches; 0 when none.
int HighlightedItem() {
  int item = 0;
  for (int s = 1; s <= 3; ++s) {
    // Samples the top row of each bar, at y 69, 79 and 89. A second bar turns the result into -1,
    // so two highlighted items never pass for one.
    if (Pixel(119, 59 + 10 * s) == 123) item = item == 0 ? s : -1;
  }
  return item;
}

// The screen has to be on before the frame is filled. The reset table gives each test the same
// names and scores to start from.
class Menu : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gfx13::InitScreen());
    FillFrame(kBackground);
    game::ResetScoreTable(table_);
  }
  testing_support::TestMachine machine_;
  game::ScoreTable table_;
};

struct KeyCase {
  std::vector<std::string> keys;
  MenuChoice choice;
  int highlighted;  // the item highlighted when the menu returned
};

// H and P work like Up and Down because they equal the arrows' second codes; small letters do
// nothing. In Down, Enter, Down, Enter the first Enter opens the view from item 2, the 0 of the
// second Down closes it, and its 'P' moves the menu on to item 3. Each call to RunMenu starts at
// item 1 again.
TEST_F(Menu, KeysMoveWrapChooseAndQuit) {
  const KeyCase cases[] = {
      {{"Enter"}, MenuChoice::Play, 1},
      {{"Space"}, MenuChoice::Play, 1},
      {{"Up", "Enter"}, MenuChoice::Quit, 3},
      {{"Down", "Down", "Down", "Enter"}, MenuChoice::Play, 1},
      {{"Down", "Down", "Space"}, MenuChoice::Quit, 3},
      {{"H", "Enter"}, MenuChoice::Quit, 3},
      {{"P", "P", "Space"}, MenuChoice::Quit, 3},
      {{"h", "p", "Left", "Right", "x", "Enter"}, MenuChoice::Play, 1},
      {{"Esc"}, MenuChoice::Quit, 1},
      {{"Down", "Esc"}, MenuChoice::Quit, 2},
      // Esc in the view only closes it.
      {{"Down", "Enter", "Esc", "Up", "Enter"}, MenuChoice::Play, 1},
      // An arrow that closes the view passes its second code to the menu.
      {{"Down", "Enter", "Down", "Enter"}, MenuChoice::Quit, 3},
      {{"Down", "Space", "Up", "Space"}, MenuChoice::Play, 1},
      // A letter that closes the view does not move the highlight.
      {{"Down", "Enter", "P", "Esc"}, MenuChoice::Quit, 2},
  };
  for (const KeyCase& c : cases) {
    std::string label;
    for (const std::string& k : c.keys) label += k + " ";
    hosts::headless::AddScriptedKeys(KeysFromNames(c.keys));
    EXPECT_EQ(game::RunMenu(table_), c.choice) << label;
    EXPECT_EQ(HighlightedItem(), c.highlighted) << label;
    EXPECT_EQ(hosts::headless::ScriptedKeysLeft(), 0) << label;
    // Choosing to quit must not look like ended input, which the next tests check through the same
    // flag.
    EXPECT_FALSE(machine::QuitRequested()) << label;
  }
}

TEST_F(Menu, EndedInputQuitsFromTheMenuAndFromTheView) {
  EXPECT_EQ(game::RunMenu(table_), MenuChoice::Quit);
  EXPECT_TRUE(machine::QuitRequested());
}

TEST_F(Menu, EndedInputInTheViewQuits) {
  hosts::headless::AddScriptedKeys(KeysFromNames({"Down", "Enter"}));
  EXPECT_EQ(game::RunMenu(table_), MenuChoice::Quit);
  EXPECT_TRUE(machine::QuitRequested());
  // This point is on the view's left edge and outside the menu box, so it is lit only if the view
  // was drawn.
  EXPECT_EQ(Pixel(98, 150), 255) << "the view was shown";
}

TEST_F(Menu, DrawMenuPaintsBoxBarAndTexts) {
  // The texts are drawn with their trailing spaces, at the same positions as in the menu.
  const std::vector<bool> texts = TextMask({{"PELAA !!!", {120, 70}}, {"TOP 10   ", {120, 80}}, {"LOPETA   ", {120, 90}}});
  for (int s = 1; s <= 3; ++s) {
    FillFrame(kBackground);
    game::DrawMenu(s);
    for (int y = 0; y < machine::kScreenHeight; ++y) {
      for (int x = 0; x < machine::kScreenWidth; ++x) {
        std::uint8_t expected = kBackground;
        const bool inBox = x >= 118 && x <= 198 && y >= 68 && y <= 98;
        const bool outline = inBox && (x == 118 || x == 198 || y == 68 || y == 98);
        // Outline and text are tested before the bar because they lie on top of it: glyphs in the
        // highlighted item stay 255, with 123 around them.
        if (outline || Masked(texts, x, y)) {
          expected = 255;
        } else if (inBox) {
          // A bar is nine rows high, 69 to 77 for item 1. Row 78 stays black, so neighbouring bars
          // never touch.
          expected = (y >= 59 + 10 * s && y <= 67 + 10 * s) ? 123 : 0;
        }
        ASSERT_EQ(Pixel(x, y), expected) << "selection " << s << " at (" << x << ", " << y << ")";
      }
    }
    EXPECT_EQ(Pixel(150, 78), 0);
    EXPECT_EQ(Pixel(150, 88), 0);
  }
}

TEST_F(Menu, Top10ShowsTheTableAsItStands) {
  table_.name[1] = "Pitk\x84nimipelaaja";  // 15 characters: runs into the score column
  table_.scoreText[1] = "123456";         // runs past the box edge
  table_.scoreText[2] = " +7";
  // The expected texts come straight from the table, so " +7" must appear as written and not as a
  // tidied number.
  std::vector<std::pair<std::string, std::pair<int, int>>> texts = {{"   TOP 10:", {100, 40}}};
  for (int i = 1; i <= 10; ++i) texts.push_back({std::string(table_.name[i].View()), {100, 50 + 10 * i}});
  for (int i = 1; i <= 10; ++i) texts.push_back({std::string(table_.scoreText[i].View()), {190, 50 + 10 * i}});
  const std::vector<bool> mask = TextMask(texts);
  hosts::headless::AddScriptedKeys(KeysFromNames({"x"}));
  game::ShowTop10(table_);
  EXPECT_EQ(hosts::headless::ScriptedKeysLeft(), 0);
  for (int y = 0; y < machine::kScreenHeight; ++y) {
    for (int x = 0; x < machine::kScreenWidth; ++x) {
      std::uint8_t expected = kBackground;
      const bool inBox = x >= 98 && x <= 220 && y >= 58 && y <= 158;
      const bool outline = inBox && (x == 98 || x == 220 || y == 58 || y == 158);
      // Text is tested before the box because it isn't clipped to it: the heading stands above the
      // box, and a long score crosses its right edge.
      if (outline || Masked(mask, x, y)) {
        expected = 255;
      } else if (inBox) {
        expected = 0;
      }
      ASSERT_EQ(Pixel(x, y), expected) << "(" << x << ", " << y << ")";
    }
  }
}

TEST_F(Menu, Top10TextsRunPastTheirColumns) {
  if (!FontHasGlyphs()) GTEST_SKIP() << "the ROM font has no glyphs";
  table_.name[1] = "Pitk\x84nimipelaaja";
  table_.scoreText[1] = "123456";
  hosts::headless::AddScriptedKeys(KeysFromNames({"x"}));
  game::ShowTop10(table_);
  // Entry 1 occupies rows 60 to 67. pastBox counts lit pixels to the right of the edge at x 220,
  // intoScores those from the score column onwards, and heading those in the rows above the box.
  int pastBox = 0, intoScores = 0, heading = 0;
  for (int y = 60; y < 68; ++y) {
    for (int x = 221; x < 250; ++x) pastBox += Pixel(x, y) == 255;
    for (int x = 190; x < 230; ++x) intoScores += Pixel(x, y) == 255;
  }
  for (int y = 40; y < 48; ++y) {
    for (int x = 127; x < 190; ++x) heading += Pixel(x, y) == 255;
  }
  EXPECT_GT(pastBox, 0);
  EXPECT_GT(intoScores, pastBox);
  EXPECT_GT(heading, 0);
}

TEST_F(Menu, ViewLeavesItsLeftoversAroundTheMenu) {
  // Down and Enter open the view, x closes it and Esc leaves the menu at item 2. Closing the view
  // doesn't restore the screen; the smaller menu box is simply drawn over it.
  hosts::headless::AddScriptedKeys(KeysFromNames({"Down", "Enter", "x", "Esc"}));
  ASSERT_EQ(game::RunMenu(table_), MenuChoice::Quit);
  std::vector<std::pair<std::string, std::pair<int, int>>> texts = {{"   TOP 10:", {100, 40}}};
  for (int i = 1; i <= 10; ++i) texts.push_back({"Nivalux", {100, 50 + 10 * i}});
  const std::vector<bool> mask = TextMask(texts);
  EXPECT_EQ(Pixel(98, 120), 255) << "the view's left edge";
  EXPECT_EQ(Pixel(220, 60), 255) << "the view's right edge";
  EXPECT_EQ(Pixel(150, 158), 255) << "the view's bottom edge";
  EXPECT_EQ(Pixel(150, 130), 0) << "inside the view";
  EXPECT_EQ(HighlightedItem(), 2) << "the menu box drawn over the view";
  EXPECT_EQ(Pixel(150, 78), 0);
  if (!FontHasGlyphs()) GTEST_SKIP() << "the ROM font has no glyphs";
  int heading = 0, names = 0;
  for (int y = 40; y < 48; ++y) {
    for (int x = 100; x < 200; ++x) heading += Masked(mask, x, y) && Pixel(x, y) == 255;
  }
  for (int y = 60; y < 160; ++y) {
    // The names start at x 100 and the menu box at x 118, so the left part of each name stays
    // visible even in the rows the box covers.
    for (int x = 100; x < 118; ++x) names += Masked(mask, x, y) && Pixel(x, y) == 255;
  }
  EXPECT_GT(heading, 20);
  EXPECT_GT(names, 20);
}

TEST_F(Menu, TitleScreenFadesInToThePalette) {
  // Starting from black means that a fade which does nothing fails the comparison.
  gfx13::Palette black{};
  gfx13::SetPalette(black);
  gfx13::Palette palette{};
  // The remainder keeps the values between 0 and 63, the six-bit range of the DAC, so they can be
  // compared with its table unchanged.
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 7 % 64);
  game::ShowTitleScreen(palette);
  EXPECT_TRUE(std::equal(palette.begin(), palette.end(), machine::DacTable()));
}

}  // namespace

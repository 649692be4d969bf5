#include "game/menu.h"

#include <array>
#include <cstdint>

#include "game/play.h"
#include "game/state.h"
#include "machine/keyboard.h"
#include "machine/runtime.h"

namespace game {
namespace {

constexpr std::uint8_t kBarColour = 123;

constexpr std::uint8_t kSpace = 32;
// The second codes of Up and Down; the letters 'H' and 'P' have the same codes and move the
// highlight too, on purpose.
constexpr std::uint8_t kKeyUp = machine::kScanUp;
constexpr std::uint8_t kKeyDown = machine::kScanDown;

constexpr int kItems = 3;
// Item texts 1..3, all nine characters long.
constexpr std::array<const char*, kItems + 1> kItemText = {"", "PELAA !!!", "TOP 10   ", "LOPETA   "};

std::int16_t Row(int base, int step, int i) { return static_cast<std::int16_t>(base + step * i); }

}  // namespace

void ShowTitleScreen(const gfx13::Palette& palette) {
  DrawPlayfieldFrame();
  gfx13::FadeIn(palette);
}

void DrawMenu(int menuSelection) {
  gfx13::FillBox(119, 69, 197, 97, kBlack);
  gfx13::Rect(118, 68, 198, 98, kWhite);
  gfx13::FillBox(119, Row(59, 10, menuSelection), 197, Row(67, 10, menuSelection), kBarColour);
  for (int item = 1; item <= kItems; ++item) gfx13::DrawText(kItemText[item], 120, Row(60, 10, item), kWhite);
}

void ShowTop10(const ScoreTable& table) {
  gfx13::FillBox(98, 58, 220, 158, kBlack);
  gfx13::DrawText("   TOP 10:", 100, 40, kWhite);
  gfx13::Rect(98, 58, 220, 158, kWhite);
  for (int i = 1; i <= kTableSize; ++i) gfx13::DrawText(table.name[i], 100, Row(50, 10, i), kWhite);
  for (int i = 1; i <= kTableSize; ++i) gfx13::DrawText(table.scoreText[i], 190, Row(50, 10, i), kWhite);
  // Any code closes the view; the second code of an extended key stays for the menu.
  machine::ReadKey();
}

MenuChoice RunMenu(const ScoreTable& table) {
  int menuSelection = 1;
  while (true) {
    if (menuSelection == 0) menuSelection = kItems;
    if (menuSelection == kItems + 1) menuSelection = 1;
    DrawMenu(menuSelection);
    const std::uint8_t key = machine::ReadKey();
    if (machine::QuitRequested()) return MenuChoice::Quit;
    if (key == kKeyUp) --menuSelection;
    if (key == kKeyDown) ++menuSelection;
    if (key == machine::kCharEnter || key == kSpace) {
      if (menuSelection == 1) return MenuChoice::Play;
      if (menuSelection == 3) return MenuChoice::Quit;
      if (menuSelection == 2) {
        ShowTop10(table);
        if (machine::QuitRequested()) return MenuChoice::Quit;
      }
    } else if (key == machine::kCharEsc) {
      return MenuChoice::Quit;
    }
  }
}

}  // namespace game

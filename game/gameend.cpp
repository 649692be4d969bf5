#include "game/gameend.h"

#include <algorithm>
#include <cstdint>

#include "game/entry.h"
#include "game/state.h"
#include "gfx13/gfx13.h"
#include "machine/clock.h"
#include "machine/keyboard.h"
#include "machine/runtime.h"

namespace game {
namespace {

// Ctrl-Z ends a text file for reading: a name holding it would make the next start refuse
// the whole table, so the name entry ignores it like a tenth character.
constexpr std::uint8_t kCtrlZ = 26;

constexpr std::uint32_t kRedrawEntryWork = 8 + gfx13::kPixelCallWork;  // the colour step and a pixel


BoundedText newName;  // the name being typed
int typed = 0;        // characters typed, 0..kMaxNameLength

// Reads every waiting code into LastKey, both codes of an extended key included.
void EmptyKeyboard() {
  while (machine::KeyPressed()) State().LastKey = machine::ReadKey();
}

// Derives an entry's value from its text again; a text that is not a number keeps the value.
void RederiveValue(ScoreTable& table, int entry) {
  if (const auto value = ParseScoreNumber(table.scoreText[entry])) table.scoreValue[entry] = *value;
}

std::int16_t Cell(int n) { return static_cast<std::int16_t>(100 + 10 * n); }

}  // namespace

const BoundedText& NewName() { return newName; }

void EnterName() {
  newName = BoundedText{};
  typed = 0;
  EmptyKeyboard();
  gfx13::DrawText("Anna nimesi:", 110, 80, kWhite);
  gfx13::FillBox(109, 88, 200, 99, kBlack);
  gfx13::Rect(109, 88, 200, 99, kWhite);
  while (true) {
    gfx13::Line(110, 98, 199, 98, kBlack);
    if (typed < kMaxNameLength) gfx13::Line(Cell(typed + 1), 98, static_cast<std::int16_t>(Cell(typed + 1) + 9), 98, kWhite);
    gfx13::Rect(109, 88, 200, 99, kWhite);
    const std::uint8_t key = machine::ReadKey();
    State().LastKey = key;
    // A request to end keeps the score: the entry takes the name typed so far.
    if (machine::QuitRequested()) break;
    if (key == machine::kCharBackspace) {
      if (typed > 0) {
        gfx13::FillBox(Cell(typed), 90, static_cast<std::int16_t>(Cell(typed) + 9), 98, kBlack);
        newName.RemoveLast();
        --typed;
      }
    } else if (key == machine::kCharEnter) {
      break;
    } else if (typed < kMaxNameLength && key != kCtrlZ) {
      ++typed;
      gfx13::DrawChar(key, Cell(typed), 90, kWhite);
      newName.Append(static_cast<char>(key));
    }
  }
  if (newName.Empty()) newName = " ";
}

void EndGame(ScoreTable& table) {
  GameState& s = State();
  EmptyKeyboard();
  if (s.WallHit) s.Score = static_cast<std::int16_t>(s.Score - 1);
  if (gfx13::Sprite* picture = BonusSprite(s.CurrentBonus)) gfx13::DrawSprite(picture);
  s.ColorRising = true;
  s.BodyColor = kBodyLowColour;
  const int last = std::min<int>(s.worm.Length, kWormCapacity);
  if (last >= 2) machine::Work(static_cast<std::uint64_t>(last - 1) * kRedrawEntryWork);
  for (int i = 2; i <= last; ++i) {
    StepBodyColour(s);
    gfx13::PutPixel(s.worm.X[i], s.worm.Y[i], static_cast<std::uint8_t>(s.BodyColor));
  }
  RederiveValue(table, kTableSize);
  if (s.Score <= table.scoreValue[kTableSize]) return;
  for (int i = 1; i <= kTableSize; ++i) RederiveValue(table, i);
  EnterName();
  InsertScore(table, s.Score, newName);
  // Saved at once, so that nothing that happens later can lose the entry.
  table.unsaved.push_back({s.Score, newName});
  SaveScoreTable(table);
}

}  // namespace game

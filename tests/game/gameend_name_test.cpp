// The game end: penalty, last picture and worm, qualification, and the name entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/entry.h"
#include "game/gameend.h"
#include "game/scores.h"
#include "game/state.h"
#include "gfx13/gfx13.h"
#include "machine/bios.h"
#include "hosts/headless/host.h"
#include "machine/keyboard.h"
#include "hosts/keymap.h"
#include "machine/runtime.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace {

// Differs from the 0 and 255 of the name box and from the picture and worm colours used below, so
// an untouched pixel can't be mistaken for a drawn one.
constexpr std::uint8_t kBackground = 7;

// Key names; a name longer than one character that is no key name is typed as text.
std::vector<hosts::headless::ScriptedKey> Keys(const std::vector<std::string>& names) {
  std::vector<hosts::headless::ScriptedKey> keys;
  for (const std::string& name : names) {
    // Names are tried first, so "Enter" is one key, while "Bo" isn't a name and becomes two keys.
    hosts::KeyCode code;
    if (hosts::KeyFromName(name, code)) {
      keys.push_back({10, code.character, code.scan});
      continue;
    }
    for (char c : name) {
      // The cast comes before the scan code lookup because char may be signed, and \x84 would
      // otherwise turn negative.
      const auto ch = static_cast<std::uint8_t>(c);
      keys.push_back({10, ch, hosts::ScanCodeOf(ch)});
    }
  }
  return keys;
}

// The frame is stored row by row. Nothing checks the range, so callers must stay inside the
// screen.
std::uint8_t Pixel(int x, int y) { return machine::Frame()[y * machine::kScreenWidth + x]; }

std::vector<std::uint8_t> Snapshot() { return {machine::Frame(), machine::Frame() + machine::kFrameSize}; }

// machine_ is a member, so it exists before SetUp turns the screen on and outlives TearDown. Tests
// that install a picture free it themselves at their end; TearDown then takes the stale pointers
// out of the game state, so no later test finds them there.
class GameEnd : public testing::Test {
 protected:
  void SetUp() override {
    game::ResetState();
    ASSERT_TRUE(gfx13::InitScreen());
    std::memset(machine::Frame(), kBackground, machine::kFrameSize);
    game::ResetScoreTable(table_);
    for (int i = 1; i <= 10; ++i) table_.scoreValue[i] = 0;
  }
  void TearDown() override {
    for (int k = 1; k <= 3; ++k) game::SetBonusSprite(k, nullptr);
    game::ResetState();
  }
  testing_support::TestMachine machine_;
  game::ScoreTable table_;
};

// name is a std::string because some results hold a zero character, which would cut a plain C
// string short.
struct NameCase {
  std::vector<std::string> keys;
  std::string name;
};

// An empty entry becomes a single space, and nine characters is the limit: the j of "abcdefghij"
// is dropped. An arrow delivers two codes and both are stored, so Up gives 0 and 'H'. After eight
// letters only the 0 of Down still fits, so its second code is lost. Esc and Tab are stored like
// letters.
TEST_F(GameEnd, NameEntryKeys) {
  const NameCase cases[] = {
      {{"Enter"}, " "},
      {{"Anna", "Enter"}, "Anna"},
      {{"Backspace", "Enter"}, " "},
      {{"ab", "Backspace", "Backspace", "Backspace", "c", "Enter"}, "c"},
      {{"abcdefghij", "Enter"}, "abcdefghi"},
      {{"abcdefghi", "Backspace", "x", "Enter"}, "abcdefghx"},
      {{"Up", "Enter"}, std::string("\0H", 2)},
      {{"abcdefgh", "Down", "Enter"}, std::string("abcdefgh\0", 9)},
      {{"Esc", "Tab", "Space", "Enter"}, "\x1b\t "},
      {{"\x84", "Enter"}, "\x84"},
      // Ctrl-Z would end the score file for reading: it is ignored.
      {{"Ctrl+Z", "a", "Ctrl+Z", "Enter"}, "a"},
  };
  for (const NameCase& c : cases) {
    hosts::headless::AddScriptedKeys(Keys(c.keys));
    game::EnterName();
    EXPECT_EQ(game::NewName().View(), c.name) << c.keys[0];
    // 13 is the code of Enter, the key that ends the entry.
    EXPECT_EQ(game::State().LastKey, 13);
    EXPECT_EQ(hosts::headless::ScriptedKeysLeft(), 0) << c.keys[0];
  }
}

TEST_F(GameEnd, NameEntryDiscardsKeysTypedAhead) {
  // PushKey puts these in the keyboard buffer at once, while scripted keys arrive later. If the
  // entry didn't empty the buffer first, the name would start with x, 0 and 'K' before "ok".
  machine::PushKey('x', 0x2D);
  machine::PushKey(0, machine::kScanLeft);
  hosts::headless::AddScriptedKeys(Keys({"ok", "Enter"}));
  game::EnterName();
  EXPECT_EQ(game::NewName().View(), "ok");
}

// The box after the keys: characters in their cells, the cursor under the next free cell.
TEST_F(GameEnd, NameEntryCellsAndCursor) {
  const std::vector<std::uint8_t> before = Snapshot();
  struct Case {
    std::vector<std::string> keys;
    // The characters left when Enter arrives, after backspacing.
    int typed;
  } cases[] = {{{"Enter"}, 0}, {{"abc", "Enter"}, 3}, {{"abc", "Backspace", "Enter"}, 2},
               {{"abcdefghi", "Enter"}, 9}, {{"abcdefghi", "Backspace", "Enter"}, 8}};
  for (const Case& c : cases) {
    // The entry leaves its box on the screen, so the clean frame is put back before each case.
    std::copy(before.begin(), before.end(), machine::Frame());
    hosts::headless::AddScriptedKeys(Keys(c.keys));
    game::EnterName();
    for (int y = 0; y < machine::kScreenHeight; ++y) {
      for (int x = 0; x < machine::kScreenWidth; ++x) {
        // The border leaves columns 110 to 199 inside, exactly nine cells of ten pixels.
        const bool frame = x >= 109 && x <= 200 && y >= 88 && y <= 99;
        const bool edge = frame && (x == 109 || x == 200 || y == 88 || y == 99);
        // The cursor is a line one pixel high and one cell wide. With three characters typed it
        // covers x 140 to 149; with nine there is no free cell and no cursor.
        const bool cursor = c.typed < 9 && y == 98 && x >= 110 + 10 * c.typed && x <= 119 + 10 * c.typed;
        const bool cells = y >= 90 && y <= 97 && x >= 110 && x < 110 + 10 * c.typed;
        const bool prompt = y >= 80 && y <= 87 && x >= 110 && x < 110 + 12 * 9;
        if (cells || prompt) continue;  // glyph pixels: checked against the font below
        const std::uint8_t expected = edge || cursor ? 255 : frame ? 0 : kBackground;
        // ASSERT stops at the first wrong pixel; EXPECT could report thousands.
        ASSERT_EQ(Pixel(x, y), expected) << c.typed << " typed, at (" << x << ", " << y << ")";
      }
    }
    // Each cell shows its character's glyph and nothing else.
    for (int k = 1; k <= c.typed; ++k) {
      // The font holds eight bytes for each character, one per row. The typed texts all run from
      // 'a' upwards, so cell k must show the k-th letter, also after a Backspace.
      const std::uint8_t* glyph = machine::RomFont() + ('a' + k - 1) * 8;
      for (int r = 0; r < 8; ++r) {
        for (int col = 0; col < 10; ++col) {
          // The highest bit is the leftmost pixel. The col < 8 test has to come first: columns 8
          // and 9 are the gap between cells, and the shift count would be negative there.
          const bool set = col < 8 && ((glyph[r] >> (7 - col)) & 1);
          ASSERT_EQ(Pixel(100 + 10 * k + col, 90 + r), set ? 255 : 0) << "cell " << k;
        }
      }
    }
  }
}

// finalScore is the score after the penalty, and it is expected even when the score doesn't
// qualify.
struct QualifyCase {
  std::int16_t score;
  bool wallHit;
  const char* lastText;  // entry 10's text
  bool qualifies;
  std::int16_t finalScore;
};

// Hitting the wall costs one point before the comparison, so 1 with a hit becomes 0 and fails
// against "0". The comparison is strict: 5 against "5" fails. "$FFFF" counts as -1, so 0 beats it.
// Taking a point from -32768 wraps round to 32767, which then qualifies.
TEST_F(GameEnd, QualifiesOnlyAboveEntryTen) {
  const QualifyCase cases[] = {
      {0, false, "0", false, 0}, {1, false, "0", true, 1},    {1, true, "0", false, 0},
      {2, true, "0", true, 1},   {5, false, "5", false, 5},   {6, false, " 5", true, 6},
      {-3, false, "-4", true, -3}, {0, false, "$FFFF", true, 0}, {-32768, true, "0", true, 32767},
  };
  for (const QualifyCase& c : cases) {
    game::ResetScoreTable(table_);
    for (int i = 1; i <= 10; ++i) table_.scoreValue[i] = 100;  // stale: derived from the texts again
    table_.scoreText[10] = c.lastText;
    game::State().Score = c.score;
    game::State().WallHit = c.wallHit;
    hosts::headless::AddScriptedKeys(Keys({"Bo", "Enter"}));
    game::EndGame(table_);
    EXPECT_EQ(game::State().Score, c.finalScore) << c.score;
    if (c.qualifies) {
      // The three scripted keys B, o and Enter show whether the name was asked for: none left
      // means the entry ran, three left means it didn't.
      EXPECT_EQ(hosts::headless::ScriptedKeysLeft(), 0) << c.score;
      int place = 0;
      // Searching from the bottom up leaves the highest entry with the name in place. It isn't
      // always entry 1: -3 goes below the nine zeros, to entry 10.
      for (int i = 10; i >= 1; --i) {
        if (table_.name[i].View() == "Bo") place = i;
      }
      ASSERT_GT(place, 0) << c.score;
      EXPECT_EQ(table_.scoreText[place].View(), std::to_string(c.finalScore)) << c.score;
    } else {
      // The unread keys are drained at the end of this branch, or the next case's entry would
      // start with them.
      EXPECT_EQ(hosts::headless::ScriptedKeysLeft(), 3) << c.score;
      EXPECT_EQ(table_.name[1].View(), "Nivalux") << c.score;
      EXPECT_EQ(table_.scoreText[10].View(), c.lastText) << "texts not rewritten";
      while (hosts::headless::ScriptedKeysLeft() > 0 || machine::KeyPressed()) machine::ReadKey();
    }
  }
}

TEST_F(GameEnd, ValuesAreDerivedFromTheTextsBeforeInserting) {
  const char* texts[] = {"50", "40", "+30", "20", "10", "5", "4", "3", "2", "1"};
  for (int i = 1; i <= 10; ++i) {
    table_.scoreText[i] = texts[i - 1];
    // The values contradict the texts on purpose. Judged by these zeros, 35 would go to entry 1;
    // judged by the texts it belongs between 40 and 30, at entry 3. "+30" comes back as "30", and
    // the 1 drops off the end.
    table_.scoreValue[i] = 0;
  }
  game::State().Score = 35;
  hosts::headless::AddScriptedKeys(Keys({"Cy", "Enter"}));
  game::EndGame(table_);
  const char* after[] = {"50", "40", "35", "30", "20", "10", "5", "4", "3", "2"};
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(table_.scoreText[i].View(), after[i - 1]) << i;
  EXPECT_EQ(table_.name[3].View(), "Cy");
}

TEST_F(GameEnd, EmptiesTheKeyboardIntoLastKey) {
  machine::PushKey('q', 0x10);
  // An arrow is two codes, 0 and then the scan code, so the last one read is kScanDown.
  machine::PushKey(0, machine::kScanDown);
  game::EndGame(table_);  // score 0 does not qualify
  EXPECT_FALSE(machine::KeyPressed());
  EXPECT_EQ(game::State().LastKey, machine::kScanDown);
}

TEST_F(GameEnd, RedrawsThePictureAndTheWormFromSegmentTwo) {
  gfx13::Sprite* picture = gfx13::NewSprite(3, 2);
  ASSERT_NE(picture, nullptr);
  // Two rows of three: 5, 0, 6 above 0, 8, 9. The zeros must let the background through.
  const std::uint8_t pixels[] = {5, 0, 6, 0, 8, 9};
  std::memcpy(gfx13::SpritePixels(picture), pixels, sizeof pixels);
  picture->x = 40;
  picture->y = 50;
  game::SetBonusSprite(2, picture);
  game::GameState& s = game::State();
  s.CurrentBonus = 2;
  s.BodyColor = 100;
  s.ColorRising = false;
  s.worm.Length = 50;
  // Segment i lies at x = 99 + i, so each one has a pixel of its own and its colour can be checked
  // alone. The head is at x 100.
  for (int i = 1; i <= 50; ++i) {
    s.worm.X[i] = static_cast<std::int16_t>(99 + i);
    s.worm.Y[i] = 150;
  }
  game::EndGame(table_);
  EXPECT_EQ(Pixel(40, 50), 5);
  EXPECT_EQ(Pixel(41, 50), kBackground) << "colour 0 is transparent";
  EXPECT_EQ(Pixel(42, 50), 6);
  EXPECT_EQ(Pixel(40, 51), kBackground);
  EXPECT_EQ(Pixel(41, 51), 8);
  EXPECT_EQ(Pixel(42, 51), 9);
  EXPECT_EQ(Pixel(100, 150), kBackground) << "the head is not drawn";
  for (int i = 2; i <= 50; ++i) {
    // The colour swings between 89 and 111 in steps of 2 and repeats after 22 segments. Segment 2
    // has 91, segment 12 has 111, segment 13 is back at 109 and segment 23 reaches 89. Fifty
    // segments cover more than two swings. The BodyColor of 100 set above doesn't appear among
    // them.
    const int phase = (i - 1) % 22;
    const int colour = phase <= 11 ? 89 + 2 * phase : 89 + 2 * (22 - phase);
    EXPECT_EQ(Pixel(99 + i, 150), colour) << "segment " << i;
  }
  gfx13::FreeSprite(picture);
}

// With CurrentBonus at 0 no picture may be drawn, although all three slots hold one. A worm of
// length 1 is only a head, which isn't drawn either. The score of 0 keeps the name box away, so
// the whole frame must stay the same.
TEST_F(GameEnd, NoPictureAndShortWormDrawNothing) {
  gfx13::Sprite* picture = gfx13::NewSprite(2, 2);
  ASSERT_NE(picture, nullptr);
  std::memset(gfx13::SpritePixels(picture), 3, 4);
  picture->x = 10;
  picture->y = 10;
  for (int k = 1; k <= 3; ++k) game::SetBonusSprite(k, picture);
  game::State().CurrentBonus = 0;
  game::State().worm.Length = 1;
  game::State().worm.X[1] = 20;
  game::State().worm.Y[1] = 20;
  const std::vector<std::uint8_t> before = Snapshot();
  game::EndGame(table_);
  EXPECT_EQ(Snapshot(), before);
  gfx13::FreeSprite(picture);
}

TEST_F(GameEnd, QuitDuringTheNameEntryKeepsTheScoreWithTheNameSoFar) {
  struct Case {
    std::vector<std::string> typed;
    const char* name;
  };
  // No Enter arrives in these cases. Running out of keys ends the entry with what was typed so
  // far, and nothing typed gives the single space that a bare Enter gives too.
  const Case cases[] = {{{"Ab"}, "Ab"}, {{}, " "}};
  for (const Case& c : cases) {
    game::ResetScoreTable(table_);
    for (int i = 1; i <= 10; ++i) table_.scoreValue[i] = 0;
    game::State().Score = 3;  // the key script ends during the entry
    hosts::headless::AddScriptedKeys(Keys(c.typed));
    game::EndGame(table_);
    EXPECT_TRUE(machine::QuitRequested());
    EXPECT_EQ(table_.name[1].View(), c.name);
    EXPECT_EQ(table_.scoreText[1].View(), "3");
    // Saved at once: the file holds the entry.
    game::ScoreTable saved;
    // Reading the file back as Loaded also shows that its checksum fits the new entry.
    ASSERT_EQ(game::LoadScoreTable(saved), game::ScoreLoadResult::Loaded);
    EXPECT_EQ(saved.name[1].View(), c.name);
    EXPECT_EQ(saved.scoreValue[1], 3);
  }
}

}  // namespace

// The window's keys as PC key codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/sdl/keys.h"

namespace hosts::sdl {
namespace {

// Table-driven checks of how a key event of the window becomes what a PC program reads. A key
// press goes to TranslateKeyDown, which answers with a host key, a key code or neither; neither
// also covers keys whose character arrives later as text. That text goes to TranslateText, which
// turns UTF-8 into a list of key codes. The two share the work, so a key answered by both would be
// typed twice. The first table covers keys for the program, the second the host's own keys, the
// third text.
struct KeyDownCase {
  const char* what;
  SDL_Keycode sym;
  // SDL modifier bits. 0 also means that Num Lock is off, which is what turns the keypad digits
  // into arrows and their neighbours.
  std::uint16_t mod;
  bool repeat;
  // When false, the two codes after it are filler zeros and are not compared.
  bool hasKey;
  // 0 marks a key without a character, which the program must tell apart by its scan code: Up is 0
  // and 72, Down is 0 and 80.
  std::uint8_t character;
  // Not fixed per key, since modifiers can change it: F1 is 59 but 84 with Shift, Left is 75 but
  // 115 with Ctrl.
  std::uint8_t scan;
};

// Ctrl with a letter gives the letter's place in the alphabet, so Ctrl+A is 1 and Ctrl+Z is 26,
// with the scan code of the plain letter. The keypad is tried in three states: plain it acts as
// the navigation keys, with Ctrl as Ctrl and those keys, and with Num Lock it gives nothing
// because its digit comes as text.
TEST(KeyDownTranslation, GivesTheCodesOfAPcKeyboard) {
  const KeyDownCase cases[] = {
      {"Enter", SDLK_RETURN, 0, false, true, 13, 28},
      {"keypad Enter", SDLK_KP_ENTER, 0, false, true, 13, 28},
      {"Ctrl+Enter", SDLK_RETURN, KMOD_LCTRL, false, true, 10, 28},
      {"Esc", SDLK_ESCAPE, 0, false, true, 27, 1},
      {"Backspace", SDLK_BACKSPACE, 0, false, true, 8, 14},
      {"Ctrl+Backspace", SDLK_BACKSPACE, KMOD_RCTRL, false, true, 127, 14},
      {"Tab", SDLK_TAB, 0, false, true, 9, 15},
      {"Shift+Tab", SDLK_TAB, KMOD_LSHIFT, false, true, 0, 15},
      {"Up", SDLK_UP, 0, false, true, 0, 72},
      {"Down", SDLK_DOWN, 0, false, true, 0, 80},
      {"Left", SDLK_LEFT, 0, false, true, 0, 75},
      {"Right", SDLK_RIGHT, 0, false, true, 0, 77},
      {"Right held (typematic)", SDLK_RIGHT, 0, true, true, 0, 77},
      {"Shift+Up is Up", SDLK_UP, KMOD_LSHIFT, false, true, 0, 72},
      {"Home", SDLK_HOME, 0, false, true, 0, 71},
      {"End", SDLK_END, 0, false, true, 0, 79},
      {"PgUp", SDLK_PAGEUP, 0, false, true, 0, 73},
      {"PgDn", SDLK_PAGEDOWN, 0, false, true, 0, 81},
      {"Ins", SDLK_INSERT, 0, false, true, 0, 82},
      {"Del", SDLK_DELETE, 0, false, true, 0, 83},
      {"Ctrl+Left", SDLK_LEFT, KMOD_LCTRL, false, true, 0, 115},
      {"Ctrl+PgDn", SDLK_PAGEDOWN, KMOD_LCTRL, false, true, 0, 118},
      {"Ctrl+Up gives nothing", SDLK_UP, KMOD_LCTRL, false, false, 0, 0},
      {"F1", SDLK_F1, 0, false, true, 0, 59},
      {"F10", SDLK_F10, 0, false, true, 0, 68},
      {"Shift+F1", SDLK_F1, KMOD_LSHIFT, false, true, 0, 84},
      {"Ctrl+F2", SDLK_F2, KMOD_LCTRL, false, true, 0, 95},
      {"Alt+F10", SDLK_F10, KMOD_LALT, false, true, 0, 113},
      {"Ctrl+A", SDLK_a, KMOD_LCTRL, false, true, 1, 30},
      {"Ctrl+Z", SDLK_z, KMOD_RCTRL, false, true, 26, 44},
      {"keypad 8 without Num Lock is Up", SDLK_KP_8, 0, false, true, 0, 72},
      {"keypad 2 without Num Lock is Down", SDLK_KP_2, 0, false, true, 0, 80},
      {"keypad 4 without Num Lock is Left", SDLK_KP_4, 0, false, true, 0, 75},
      {"keypad 6 without Num Lock is Right", SDLK_KP_6, 0, false, true, 0, 77},
      {"keypad 7 without Num Lock is Home", SDLK_KP_7, 0, false, true, 0, 71},
      {"keypad 1 without Num Lock is End", SDLK_KP_1, 0, false, true, 0, 79},
      {"keypad 9 without Num Lock is PgUp", SDLK_KP_9, 0, false, true, 0, 73},
      {"keypad 3 without Num Lock is PgDn", SDLK_KP_3, 0, false, true, 0, 81},
      {"keypad 0 without Num Lock is Ins", SDLK_KP_0, 0, false, true, 0, 82},
      {"keypad . without Num Lock is Del", SDLK_KP_PERIOD, 0, false, true, 0, 83},
      {"keypad 5 without Num Lock gives nothing", SDLK_KP_5, 0, false, false, 0, 0},
      {"Ctrl+keypad 4 is Ctrl+Left", SDLK_KP_4, KMOD_LCTRL, false, true, 0, 115},
      {"Ctrl+keypad 6 is Ctrl+Right", SDLK_KP_6, KMOD_LCTRL, false, true, 0, 116},
      {"Ctrl+keypad 7 is Ctrl+Home", SDLK_KP_7, KMOD_LCTRL, false, true, 0, 119},
      {"Ctrl+keypad 1 is Ctrl+End", SDLK_KP_1, KMOD_LCTRL, false, true, 0, 117},
      {"Ctrl+keypad 9 is Ctrl+PgUp", SDLK_KP_9, KMOD_LCTRL, false, true, 0, 132},
      {"Ctrl+keypad 3 is Ctrl+PgDn", SDLK_KP_3, KMOD_LCTRL, false, true, 0, 118},
      {"Ctrl+keypad 8 gives nothing", SDLK_KP_8, KMOD_LCTRL, false, false, 0, 0},
      {"keypad 8 with Num Lock types", SDLK_KP_8, KMOD_NUM, false, false, 0, 0},
      {"keypad 2 with Num Lock types", SDLK_KP_2, KMOD_NUM, false, false, 0, 0},
      {"keypad 4 with Num Lock types", SDLK_KP_4, KMOD_NUM, false, false, 0, 0},
      {"keypad 6 with Num Lock types", SDLK_KP_6, KMOD_NUM, false, false, 0, 0},
      {"keypad 7 with Num Lock types", SDLK_KP_7, KMOD_NUM, false, false, 0, 0},
      {"keypad 1 with Num Lock types", SDLK_KP_1, KMOD_NUM, false, false, 0, 0},
      {"keypad 9 with Num Lock types", SDLK_KP_9, KMOD_NUM, false, false, 0, 0},
      {"keypad 3 with Num Lock types", SDLK_KP_3, KMOD_NUM, false, false, 0, 0},
      {"keypad 0 with Num Lock types", SDLK_KP_0, KMOD_NUM, false, false, 0, 0},
      {"keypad . with Num Lock types", SDLK_KP_PERIOD, KMOD_NUM, false, false, 0, 0},
      {"a types (text input follows)", SDLK_a, 0, false, false, 0, 0},
      {"Shift+a types", SDLK_a, KMOD_LSHIFT, false, false, 0, 0},
      {"Space types", SDLK_SPACE, 0, false, false, 0, 0},
      {"a lone Shift", SDLK_LSHIFT, KMOD_LSHIFT, false, false, 0, 0},
  };
  for (const KeyDownCase& c : cases) {
    SCOPED_TRACE(c.what);
    const KeyDownResult r = TranslateKeyDown(c.sym, c.mod, c.repeat);
    // No row here is a host key. Alt+F10 belongs in this table although Alt+Enter does not: Alt
    // alone must not take a key away from the program.
    EXPECT_EQ(r.hostKey, HostKey::None);
    // A mismatch ends the whole test, so later rows are not tried until this one passes.
    ASSERT_EQ(r.hasKey, c.hasKey);
    if (c.hasKey) {
      EXPECT_EQ(r.key.character, c.character);
      EXPECT_EQ(r.key.scan, c.scan);
    }
  }
}

// A held host key repeats, and the repeats must give HostKey::None, or holding Alt+Enter would
// flip fullscreen back and forth.
TEST(KeyDownTranslation, HostKeysActOnceAndNeverReachTheProgram) {
  struct Case {
    const char* what;
    SDL_Keycode sym;
    std::uint16_t mod;
    bool repeat;
    HostKey expected;
  } const cases[] = {
      {"F11", SDLK_F11, 0, false, HostKey::ToggleFullscreen},
      {"Alt+Enter", SDLK_RETURN, KMOD_LALT, false, HostKey::ToggleFullscreen},
      {"Alt+keypad Enter", SDLK_KP_ENTER, KMOD_RALT, false, HostKey::ToggleFullscreen},
      {"F12", SDLK_F12, 0, false, HostKey::Screenshot},
      {"F12 held", SDLK_F12, 0, true, HostKey::None},
      {"Alt+Enter held", SDLK_RETURN, KMOD_LALT, true, HostKey::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KeyDownResult r = TranslateKeyDown(c.sym, c.mod, c.repeat);
    EXPECT_EQ(r.hostKey, c.expected);
    // This holds for the repeats too: a held Alt+Enter that is no longer a host action must not
    // turn into an Enter for the program.
    EXPECT_FALSE(r.hasKey);
  }
}

// ASCII characters carry the scan code of their key on a US keyboard, whatever key was really
// pressed: '?' gives 53 and '@' gives 3, the key of the 2. Characters above ASCII have no such key
// and get scan code 0.
TEST(TextTranslation, TypesCp437WithScanCodes) {
  struct Case {
    const char* what;
    // UTF-8 bytes. In the row with "a", the euro and "b" the literal is split before the b,
    // because b is a hex digit and would otherwise be read as part of the \xAC escape.
    const char* text;
    // Ctrl alone suppresses the text, since the key press has already given the control code. Ctrl
    // together with the right Alt is how some systems report AltGr, so there the text must still
    // be typed.
    std::uint16_t mod;
    // An empty list means that nothing is typed. A character without a CP437 code is left out
    // without a substitute and without stopping the ones after it.
    std::vector<std::pair<int, int>> keys;  // character, scan
  } const cases[] = {
      {"letter", "a", 0, {{'a', 30}}},
      {"capital", "A", KMOD_LSHIFT, {{'A', 30}}},
      {"digit", "7", 0, {{'7', 8}}},
      {"space", " ", 0, {{32, 57}}},
      {"a-umlaut", "\xC3\xA4", 0, {{132, 0}}},
      {"o-umlaut", "\xC3\xB6", 0, {{148, 0}}},
      {"a-ring", "\xC3\xA5", 0, {{134, 0}}},
      {"A-umlaut", "\xC3\x84", KMOD_LSHIFT, {{142, 0}}},
      {"O-umlaut", "\xC3\x96", KMOD_LSHIFT, {{153, 0}}},
      {"A-ring", "\xC3\x85", KMOD_LSHIFT, {{143, 0}}},
      {"section sign (CP437 21)", "\xC2\xA7", 0, {{21, 0}}},
      {"one half", "\xC2\xBD", KMOD_LSHIFT, {{171, 0}}},
      {"pound", "\xC2\xA3", KMOD_RALT, {{156, 0}}},
      {"AltGr on a Ctrl+Alt system", "@", KMOD_LCTRL | KMOD_RALT, {{'@', 3}}},
      {"a question mark", "?", KMOD_LSHIFT, {{'?', 53}}},
      {"euro has no CP437 code", "\xE2\x82\xAC", KMOD_RALT, {}},
      {"one character outside CP437 drops alone", "a\xE2\x82\xAC" "b", 0, {{'a', 30}, {'b', 48}}},
      {"an emoji", "\xF0\x9F\x98\x80", 0, {}},
      {"text with Ctrl held", "a", KMOD_LCTRL, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<hosts::KeyCode> keys = hosts::sdl::TranslateText(c.text, c.mod);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the size of
    // one.
    ASSERT_EQ(keys.size(), c.keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].character, c.keys[i].first);
      EXPECT_EQ(keys[i].scan, c.keys[i].second);
    }
  }
}

}  // namespace
}  // namespace hosts::sdl

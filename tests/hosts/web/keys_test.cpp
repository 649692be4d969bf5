// The page's keyboard events as BIOS codes.
#include <gtest/gtest.h>

#include <string>

#include "hosts/web/keys.h"

namespace hosts::web {
namespace {

// One key event and the answer expected for it. character and scan count only where hasKey is
// true.
struct KeyCase {
  const char* key;
  bool ctrl, shift, alt;
  bool hasKey;
  std::uint8_t character, scan;
  bool keepDefault;
};

// Keys without a character give 0 and their scan code. Ctrl with a letter gives the letter's place
// in the alphabet: R is 18, with R's scan code 19. Characters beyond ASCII are looked up in code
// page 437 and get scan code 0, so a-umlaut is 132. Ctrl and Alt together count as AltGr, and the
// character is taken as typed, while Alt alone gives no key.
TEST(TranslatePageKey, GivesTheBiosCodesOfEachKey) {
  const KeyCase cases[] = {
      {"ArrowUp", false, false, false, true, 0, 72, false},
      {"ArrowDown", false, false, false, true, 0, 80, false},
      {"ArrowLeft", false, false, false, true, 0, 75, false},
      {"ArrowRight", false, true, false, true, 0, 77, false},
      {"ArrowLeft", true, false, false, true, 0, 115, false},
      {"ArrowUp", true, false, false, false, 0, 0, true},  // the BIOS has no Ctrl+Up
      {"PageUp", true, false, false, true, 0, 132, false},
      {"Enter", false, false, false, true, 13, 28, false},
      {"Enter", true, false, false, true, 10, 28, false},
      {"Escape", false, false, false, true, 27, 1, false},
      {"Backspace", false, false, false, true, 8, 14, false},
      {"Backspace", true, false, false, true, 127, 14, false},
      {" ", false, false, false, true, 32, 57, false},
      {"p", false, false, false, true, 'p', 25, false},
      {"P", false, true, false, true, 'P', 25, false},
      {"\xC3\xA4", false, false, false, true, 132, 0, false},  // a-umlaut of the user's layout
      {"\xC3\x84", false, true, false, true, 142, 0, false},   // A-umlaut
      {"@", true, false, true, true, '@', 3, false},           // AltGr reports Ctrl and Alt
      {"a", true, false, false, true, 1, 30, true},            // Ctrl+A; the browser keeps it too
      {"R", true, true, false, true, 18, 19, true},
      {"1", true, false, false, false, 0, 0, true},
      {"\xE2\x82\xAC", false, false, false, false, 0, 0, true},  // the euro sign has no CP437 code
      {"F5", false, false, false, false, 0, 0, true},            // browser keys are left alone
      {"F12", false, false, false, false, 0, 0, true},
      {"Tab", false, false, false, false, 0, 0, true},
      {"x", false, false, true, false, 0, 0, true},  // Alt+letter: the browser's menus
      {"Shift", false, true, false, false, 0, 0, true},
      {"Dead", false, false, false, false, 0, 0, true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.ctrl ? " +ctrl" : "") + (c.alt ? " +alt" : ""));
    PageKey key;
    key.key = c.key;
    key.ctrl = c.ctrl;
    key.shift = c.shift;
    key.alt = c.alt;
    const PageKeyResult r = TranslatePageKey(key);
    EXPECT_EQ(r.hasKey, c.hasKey);
    // keepDefault is not simply the opposite of hasKey: Ctrl+A reaches the program and the browser
    // as well.
    EXPECT_EQ(r.keepDefault, c.keepDefault);
    // Without a key the code is left unchecked, so nothing may depend on its contents then.
    if (c.hasKey) {
      EXPECT_EQ(r.code.character, c.character);
      EXPECT_EQ(r.code.scan, c.scan);
    }
  }
}

TEST(TranslatePageKey, MetaShortcutsStayWithTheBrowser) {
  PageKey key;
  key.key = "r";
  // Meta alone decides here: a plain letter, such as p in the table above, is a key for the
  // program.
  key.meta = true;
  const PageKeyResult r = TranslatePageKey(key);
  EXPECT_FALSE(r.hasKey);
  EXPECT_TRUE(r.keepDefault);
}

}  // namespace
}  // namespace hosts::web

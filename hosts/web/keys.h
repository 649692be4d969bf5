// Keyboard events of the page (the DOM's KeyboardEvent) as PC key codes.
#pragma once

#include <string_view>

#include "hosts/keymap.h"

namespace hosts::web {

struct PageKey {
  std::string_view key;  // KeyboardEvent.key: a key name ("ArrowUp") or the typed character
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

struct PageKeyResult {
  bool hasKey = false;  // `code` goes into the type-ahead buffer
  KeyCode code;
  bool keepDefault = true;  // the browser still acts on the key (false: the page does not scroll)
};

// The BIOS codes of a key press, by the same rules as the window's keys: control keys,
// Ctrl+letter, the extended keys as 0 + scan code, the characters of the user's layout in
// code page 437. Keys of the browser (function keys, Tab, Alt and Meta shortcuts) give
// nothing and keep their default; Ctrl+letter reaches the game and keeps its default too.
PageKeyResult TranslatePageKey(const PageKey& key);

}  // namespace hosts::web

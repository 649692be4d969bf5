// SDL keyboard events as PC key codes: the one place where the window's keys are translated.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "hosts/keymap.h"

namespace hosts::sdl {

// Keys the host keeps for itself; they never reach the program.
enum class HostKey { None, ToggleFullscreen, Screenshot };

struct KeyDownResult {
  HostKey hostKey = HostKey::None;
  bool hasKey = false;  // `key` goes into the type-ahead buffer
  KeyCode key;
};

// A key press or a typematic repeat (repeat true) as the BIOS stores it: control keys,
// Ctrl+letter, the extended keys as 0 + scan code. Keys that type characters give nothing
// here: their characters arrive with the text input event that follows the press.
KeyDownResult TranslateKeyDown(SDL_Keycode sym, std::uint16_t mod, bool repeat);

// The characters of a text input event as CP437 key presses (characters without a CP437
// code are dropped). Text typed with Ctrl held (and no AltGr) gives nothing: the key press
// has given its control code already.
std::vector<KeyCode> TranslateText(std::string_view utf8, std::uint16_t mod);

}  // namespace hosts::sdl

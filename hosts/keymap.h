// PC key codes shared by the hosts: names of keys and the scan codes of characters.
#pragma once

#include <cstdint>
#include <string_view>

namespace hosts {

struct KeyCode {
  std::uint8_t character = 0;  // 0 for an extended key
  std::uint8_t scan = 0;
};

// A key by name: Enter, Esc, Space, Backspace, Tab, Up, Down, Left, Right, Home, End, PgUp,
// PgDn, Ins, Del, F1..F10, Ctrl+A..Ctrl+Z, or a single character (UTF-8, typed as CP437).
bool KeyFromName(std::string_view name, KeyCode& key);
// Scan code of the key that types a character on a US layout (0 when there is none).
std::uint8_t ScanCodeOf(std::uint8_t character);

}  // namespace hosts

/*
 * Turns key names and characters into the two codes of a PC key press. KeyFromName tries the named
 * keys first, then F1 to F10, then Ctrl with a capital letter, and last a single character, whose
 * scan code comes from ScanCodeOf. Its tables are constant, so no call affects another.
 */
#include "hosts/keymap.h"

#include <array>
#include <string>

#include "machine/cp437.h"

namespace hosts {
namespace {

struct NamedKey {
  std::string_view name;
  KeyCode code;
};

constexpr std::array<NamedKey, 15> kNamedKeys = {{
    {"Enter", {13, 28}},  {"Esc", {27, 1}},     {"Space", {32, 57}}, {"Backspace", {8, 14}},
    {"Tab", {9, 15}},     {"Up", {0, 72}},      {"Down", {0, 80}},   {"Left", {0, 75}},
    {"Right", {0, 77}},   {"Home", {0, 71}},    {"End", {0, 79}},    {"PgUp", {0, 73}},
    {"PgDn", {0, 81}},    {"Ins", {0, 82}},     {"Del", {0, 83}},
}};

// Scan codes of the letters a..z.
constexpr std::array<std::uint8_t, 26> kLetterScan = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                      36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                      31, 20, 22, 47, 17, 45, 21, 44};

}  // namespace

std::uint8_t ScanCodeOf(std::uint8_t c) {
  // Both cases of a letter share a key and so a table entry: 'c' and 'C' give entry 2, scan code
  // 46.
  if (c >= 'a' && c <= 'z') return kLetterScan[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetterScan[c - 'A'];
  // '1' has scan code 2, so '9' comes to 10 and '0' follows it with 11.
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(c - '1' + 2);
  if (c == '0') return 11;
  switch (c) {
    case ' ': return 57;
    case '-': case '_': return 12;
    case '=': case '+': return 13;
    case '[': case '{': return 26;
    case ']': case '}': return 27;
    case ';': case ':': return 39;
    case '\'': case '"': return 40;
    case '`': case '~': return 41;
    case '\\': case '|': return 43;
    case ',': case '<': return 51;
    case '.': case '>': return 52;
    case '/': case '?': return 53;
    case '!': return 2;
    case '@': return 3;
    case '#': return 4;
    case '$': return 5;
    case '%': return 6;
    case '^': return 7;
    case '&': return 8;
    case '*': return 9;
    case '(': return 10;
    case ')': return 11;
    default: return 0;
  }
}

bool KeyFromName(std::string_view name, KeyCode& key) {
  for (const NamedKey& k : kNamedKeys) {
    if (k.name == name) {
      key = k.code;
      return true;
    }
  }
  // A lone "F" is too short for this test and is typed as a letter further down; "F11" passes it
  // and is refused by the range.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' &&
      name.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    const int n = std::stoi(std::string(name.substr(1)));
    if (n < 1 || n > 10) return false;
    key = {0, static_cast<std::uint8_t>(58 + n)};
    return true;
  }
  if (name.size() == 6 && name.substr(0, 5) == "Ctrl+") {
    const char letter = name[5];
    if (letter < 'A' || letter > 'Z') return false;
    // "Ctrl+C" gives character 3 with the scan code of the C key, 46.
    key = {static_cast<std::uint8_t>(letter - 'A' + 1), ScanCodeOf(static_cast<std::uint8_t>(letter))};
    return true;
  }
  const std::string cp437 = machine::Utf8ToCp437(name);
  if (cp437.size() != 1 || name.empty()) return false;
  const auto c = static_cast<std::uint8_t>(cp437[0]);
  if (c == '?' && name != "?") return false;  // not a CP437 character
  key = {c, ScanCodeOf(c)};
  return true;
}

}  // namespace hosts

#include "hosts/web/keys.h"

#include <string>

#include "machine/cp437.h"
#include "machine/keyboard.h"

namespace hosts::web {
namespace {

// A named key of the page: its name in the shared key table and its scan code with Ctrl
// (0: the BIOS gives nothing for it).
struct Named {
  std::string_view page;
  std::string_view name;
  std::uint8_t ctrlScan;
};

constexpr Named kNamed[] = {
    {"ArrowUp", "Up", 0},       {"ArrowDown", "Down", 0},   {"ArrowLeft", "Left", 115},
    {"ArrowRight", "Right", 116}, {"Home", "Home", 119},    {"End", "End", 117},
    {"PageUp", "PgUp", 132},    {"PageDown", "PgDn", 118},  {"Insert", "Ins", 0},
    {"Delete", "Del", 0},       {"Enter", "Enter", 0},      {"Escape", "Esc", 0},
    {"Backspace", "Backspace", 0},
};

PageKeyResult Key(KeyCode code) {
  PageKeyResult r;
  r.hasKey = true;
  r.code = code;
  r.keepDefault = false;
  return r;
}

// The one character of `text`, if it is one character with a CP437 code.
bool OneCharacter(std::string_view text, std::uint8_t& c) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (text.size() != len) return false;
  const std::string cp = machine::Utf8ToCp437(text);
  if (cp.size() != 1 || (cp[0] == '?' && text != "?")) return false;
  c = static_cast<std::uint8_t>(cp[0]);
  return !(len == 1 && (c < 32 || c == 127));
}

}  // namespace

PageKeyResult TranslatePageKey(const PageKey& k) {
  if (k.meta) return {};
  // AltGr reports Ctrl and Alt together; what it types is an ordinary character.
  const bool altGr = k.ctrl && k.alt;
  std::uint8_t c = 0;
  if (altGr && OneCharacter(k.key, c)) return Key({c, ScanCodeOf(c)});
  if (k.alt) return {};
  for (const Named& n : kNamed) {
    if (n.page != k.key) continue;
    KeyCode code;
    KeyFromName(n.name, code);
    if (k.ctrl) {
      if (n.name == "Enter") return Key({10, code.scan});
      if (n.name == "Backspace") return Key({127, code.scan});
      if (code.character != 0) return Key(code);
      if (n.ctrlScan == 0) return {};
      return Key({0, n.ctrlScan});
    }
    return Key(code);
  }
  if (!OneCharacter(k.key, c)) return {};
  if (k.ctrl) {
    const std::uint8_t lower = (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 32) : c;
    if (lower < 'a' || lower > 'z') return {};
    PageKeyResult r = Key({static_cast<std::uint8_t>(lower - 'a' + 1), ScanCodeOf(lower)});
    r.keepDefault = true;
    return r;
  }
  return Key({c, ScanCodeOf(c)});
}

}  // namespace hosts::web

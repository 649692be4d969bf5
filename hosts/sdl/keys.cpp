/*
 * Turns SDL key presses into host actions or BIOS pairs of character and scan code, and typed text
 * into CP437 key presses. TranslateKeyDown runs down a list of tests in which the first match
 * returns, so their order is part of the mapping. A press that matches nothing gives an empty
 * result and leaves the character to TranslateText. No state is kept between calls; the modifier
 * bits passed to both functions keep one press from being entered twice.
 */
#include "hosts/sdl/keys.h"

#include "machine/cp437.h"
#include "machine/keyboard.h"

namespace hosts::sdl {
namespace {

constexpr std::uint8_t kScanEnter = 28;
constexpr std::uint8_t kScanEsc = 1;
constexpr std::uint8_t kScanBackspace = 14;
constexpr std::uint8_t kScanTab = 15;
constexpr std::uint8_t kScanF1 = 59;         // F1..F10: 59..68
constexpr std::uint8_t kScanShiftF1 = 84;    // Shift+F1..F10: 84..93
constexpr std::uint8_t kScanCtrlF1 = 94;     // Ctrl+F1..F10: 94..103
constexpr std::uint8_t kScanAltF1 = 104;     // Alt+F1..F10: 104..113

// An extended key: its scan code alone and with Ctrl (0: the BIOS gives nothing for it).
struct Extended {
  SDL_Keycode sym;
  std::uint8_t scan;
  std::uint8_t ctrlScan;
};

constexpr Extended kExtended[] = {
    {SDLK_UP, 72, 0},       {SDLK_DOWN, 80, 0},      {SDLK_LEFT, 75, 115},   {SDLK_RIGHT, 77, 116},
    {SDLK_HOME, 71, 119},   {SDLK_END, 79, 117},     {SDLK_PAGEUP, 73, 132}, {SDLK_PAGEDOWN, 81, 118},
    {SDLK_INSERT, 82, 0},   {SDLK_DELETE, 83, 0},
};

// The keypad with Num Lock off gives the same codes as the grey keys.
constexpr Extended kKeypad[] = {
    {SDLK_KP_8, 72, 0},   {SDLK_KP_2, 80, 0},   {SDLK_KP_4, 75, 115}, {SDLK_KP_6, 77, 116},
    {SDLK_KP_7, 71, 119}, {SDLK_KP_1, 79, 117}, {SDLK_KP_9, 73, 132}, {SDLK_KP_3, 81, 118},
    {SDLK_KP_0, 82, 0},   {SDLK_KP_PERIOD, 83, 0},
};

KeyDownResult Key(std::uint8_t character, std::uint8_t scan) {
  KeyDownResult r;
  r.hasKey = true;
  r.key = {character, scan};
  return r;
}

KeyDownResult Host(HostKey key, bool repeat) {
  KeyDownResult r;
  if (!repeat) r.hostKey = key;  // held host keys act once
  return r;
}

// Shift and Alt make no difference here. A result of 0 means no key at all, so callers must test
// it before they build one.
std::uint8_t ScanForMods(const Extended& e, bool ctrl) {
  return ctrl ? e.ctrlScan : e.scan;
}

}  // namespace

KeyDownResult TranslateKeyDown(SDL_Keycode sym, std::uint16_t mod, bool repeat) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool enter = sym == SDLK_RETURN || sym == SDLK_KP_ENTER;

  // Must precede the plain Enter test below, which ignores Alt and would pass the press to the
  // program.
  if (enter && alt) return Host(HostKey::ToggleFullscreen, repeat);
  if (sym == SDLK_F11) return Host(HostKey::ToggleFullscreen, repeat);
  if (sym == SDLK_F12) return Host(HostKey::Screenshot, repeat);

  if (enter) return Key(ctrl ? 10 : machine::kCharEnter, kScanEnter);
  if (sym == SDLK_ESCAPE) return Key(machine::kCharEsc, kScanEsc);
  if (sym == SDLK_BACKSPACE) return Key(ctrl ? 127 : machine::kCharBackspace, kScanBackspace);
  // Shift+Tab carries character 0, so only the scan code tells what was pressed.
  if (sym == SDLK_TAB) return shift ? Key(0, kScanTab) : Key(9, kScanTab);
  // SDL numbers F1 to F10 consecutively, so the offset from F1 picks the code within a row:
  // Shift+F3 gives n = 2 and 84 + 2 = 86. With several modifiers held, Alt wins over Ctrl and Ctrl
  // over Shift.
  if (sym >= SDLK_F1 && sym <= SDLK_F10) {
    const auto n = static_cast<std::uint8_t>(sym - SDLK_F1);
    const std::uint8_t base = alt ? kScanAltF1 : ctrl ? kScanCtrlF1 : shift ? kScanShiftF1 : kScanF1;
    return Key(0, static_cast<std::uint8_t>(base + n));
  }
  for (const Extended& e : kExtended) {
    if (e.sym == sym) {
      const std::uint8_t scan = ScanForMods(e, ctrl);
      return scan != 0 ? Key(0, scan) : KeyDownResult{};
    }
  }
  // With Num Lock on, the keypad digits fall through, as they type characters that arrive as text.
  if ((mod & KMOD_NUM) == 0) {
    for (const Extended& e : kKeypad) {
      if (e.sym == sym) {
        const std::uint8_t scan = ScanForMods(e, ctrl);
        return scan != 0 ? Key(0, scan) : KeyDownResult{};
      }
    }
  }
  // Ctrl+C gives 'c' - 'a' + 1 = 3 with the scan code of the letter C. Alt is excluded because
  // AltGr can be reported as Ctrl+Alt and may type a character of its own.
  if (ctrl && !alt && sym >= SDLK_a && sym <= SDLK_z) {
    const auto letter = static_cast<std::uint8_t>('a' + (sym - SDLK_a));
    return Key(static_cast<std::uint8_t>(letter - 'a' + 1), ScanCodeOf(letter));
  }
  return {};
}

std::vector<KeyCode> TranslateText(std::string_view utf8, std::uint16_t mod) {
  std::vector<KeyCode> keys;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool altGr = (mod & (KMOD_RALT | KMOD_MODE)) != 0;
  if (ctrl && !altGr) return keys;
  std::size_t i = 0;
  while (i < utf8.size()) {
    // One character at a time, so that one outside CP437 drops alone.
    std::size_t len = 1;
    // The lead byte alone sets the length. A sequence cut short at the end is no danger, since
    // substr stops at the end of the text.
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead >= 0xF0) {
      len = 4;
    } else if (lead >= 0xE0) {
      len = 3;
    } else if (lead >= 0xC0) {
      len = 2;
    }
    const std::string_view one = utf8.substr(i, len);
    i += len;
    const std::string cp = machine::Utf8ToCp437(one);
    if (cp.size() != 1) continue;
    const auto c = static_cast<std::uint8_t>(cp[0]);
    if (c == '?' && one != "?") continue;  // no CP437 code
    // The size test limits this to ASCII control codes; a longer sequence whose CP437 code is
    // below 32 is a printable symbol and stays.
    if (one.size() == 1 && (c < 32 || c == 127)) continue;  // control codes come from key presses
    keys.push_back({c, ScanCodeOf(c)});
  }
  return keys;
}

}  // namespace hosts::sdl

// The text console: the 80 x 25 text screen of mode 3, written a line at a time before and
// after the graphics screen. The terminal, when there is one, gets the same lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;
// Light grey on black: what a DOS program's run-time writes with unless the program sets
// another attribute (this program never does).
inline constexpr std::uint8_t kNormalAttribute = 0x07;

// One character cell of text mode: a CP437 code and its attribute (bits 0-3 the foreground
// colour, 4-6 the background, 7 blinking).
struct TextCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = kNormalAttribute;
  bool operator==(const TextCell&) const = default;
};

// The text screen as the adapter holds it, row 0 at the top, and the cursor where the next
// character goes.
struct TextScreen {
  std::array<TextCell, kTextColumns * kTextRows> cells{};
  int cursorRow = 0;
  int cursorColumn = 0;
  std::uint32_t changes = 0;  // counts the writes and clears, so a host can tell it changed

  const TextCell& At(int row, int column) const { return cells[row * kTextColumns + column]; }
};

// Writes a line (CP437 bytes) at the cursor, then CR LF: every byte is a character, a line
// longer than a row goes on in the next, and a line feed on the bottom row scrolls the
// screen up by one row. The terminal gets the line as UTF-8.
void ConsoleWriteLine(std::string_view text);
// Clears the screen and puts the cursor home. On a terminal this erases only the rows the
// console itself wrote.
void ConsoleClearScreen();
// Tells the console that something else (a host's message) wrote on the same terminal since
// its last line: the next clear then leaves the terminal as it is.
void ConsoleOtherOutput();
// Switches to the 80-column colour text mode (mode 3), which clears the screen.
void ConsoleTextMode();

// Host side: the text screen, read without cost. Setting a video mode leaves it as it is:
// the graphics frame is memory of its own here, as the terminal's lines are.
const TextScreen& ConsoleText();
// A screen's rows down to the cursor's, as CP437 text without trailing blanks: what the
// lines written since the last clear left on it.
std::vector<std::string> TextLines(const TextScreen& screen);
// The same of the console's screen.
std::vector<std::string> ConsoleScreen();

}  // namespace machine

#include "machine/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "machine/cp437.h"
#include "machine/vga.h"

namespace machine {
namespace {

TextScreen text;           // the 80 x 25 screen of mode 3
int terminalRows = 0;      // terminal rows the console wrote since the last clear
bool overwritten = false;  // something else wrote on the terminal after those rows

void WriteTerminal(std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

// The rows a line of text takes on the terminal, wrapped at its width.
int TerminalRows(std::string_view utf8) {
  winsize size{};
  const int width = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  int chars = 0;
  for (const char c : utf8) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return chars == 0 ? 1 : (chars + width - 1) / width;
}

void EraseRow(int row) {
  std::fill_n(text.cells.begin() + row * kTextColumns, kTextColumns, TextCell{});
}

// A line feed: the cursor one row down; on the bottom row the screen scrolls up instead and
// the bottom row comes in blank.
void LineFeed() {
  if (text.cursorRow < kTextRows - 1) {
    ++text.cursorRow;
    return;
  }
  std::copy(text.cells.begin() + kTextColumns, text.cells.end(), text.cells.begin());
  EraseRow(kTextRows - 1);
}

// A character at the cursor; the cursor moves on, past the last column to the next row.
void PutCharacter(std::uint8_t code) {
  text.cells[text.cursorRow * kTextColumns + text.cursorColumn] = {code, kNormalAttribute};
  if (++text.cursorColumn == kTextColumns) {
    text.cursorColumn = 0;
    LineFeed();
  }
}

void ClearText() {
  text.cells.fill(TextCell{});
  text.cursorRow = text.cursorColumn = 0;
  ++text.changes;
}

}  // namespace

void ConsoleWriteLine(std::string_view line) {
  for (const char c : line) PutCharacter(static_cast<std::uint8_t>(c));
  text.cursorColumn = 0;
  LineFeed();
  ++text.changes;
  const std::string utf8 = Cp437ToUtf8(line);
  terminalRows += TerminalRows(utf8);
  WriteTerminal(utf8 + "\n");
}

// The terminal is the user's: a clear takes back only the rows the console wrote itself,
// moving up over them and erasing to the end of the screen, and nothing when other output
// came after them.
void ConsoleClearScreen() {
  ClearText();
  if (terminalRows > 0 && !overwritten && isatty(STDOUT_FILENO)) {
    WriteTerminal("\r\x1b[" + std::to_string(terminalRows) + "A\x1b[J");
  }
  terminalRows = 0;
  overwritten = false;
}

void ConsoleOtherOutput() {
  if (terminalRows > 0) overwritten = true;
}

void ConsoleTextMode() {
  SetVideoMode(kModeText80);
  ConsoleClearScreen();
}

const TextScreen& ConsoleText() { return text; }

std::vector<std::string> TextLines(const TextScreen& screen) {
  const int rows = screen.cursorRow + (screen.cursorColumn > 0 ? 1 : 0);
  std::vector<std::string> lines;
  for (int r = 0; r < rows; ++r) {
    std::string line;
    for (int c = 0; c < kTextColumns; ++c) line += static_cast<char>(screen.At(r, c).character);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> ConsoleScreen() { return TextLines(text); }

void ResetConsole() {
  const std::uint32_t changes = text.changes;
  text = TextScreen{};
  text.changes = changes + 1;  // a host that saw the old screen draws the new one
  terminalRows = 0;
  overwritten = false;
}

}  // namespace machine

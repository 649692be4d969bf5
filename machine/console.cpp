#include "machine/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "machine/cp437.h"
#include "machine/vga.h"

namespace machine {
namespace {

std::vector<std::string> screen;  // lines written since the last clear (CP437)
int terminalRows = 0;             // terminal rows the console wrote since the last clear
bool overwritten = false;         // something else wrote on the terminal after those rows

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

}  // namespace

void ConsoleWriteLine(std::string_view text) {
  screen.emplace_back(text);
  const std::string utf8 = Cp437ToUtf8(text);
  terminalRows += TerminalRows(utf8);
  WriteTerminal(utf8 + "\n");
}

// The terminal is the user's: a clear takes back only the rows the console wrote itself,
// moving up over them and erasing to the end of the screen, and nothing when other output
// came after them.
void ConsoleClearScreen() {
  screen.clear();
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

const std::vector<std::string>& ConsoleScreen() { return screen; }

void ResetConsole() {
  screen.clear();
  terminalRows = 0;
  overwritten = false;
}

}  // namespace machine

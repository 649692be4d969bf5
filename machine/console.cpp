#include "machine/console.h"

#include <unistd.h>

#include <cstdio>

#include "machine/cp437.h"
#include "machine/vga.h"

namespace machine {
namespace {

std::vector<std::string> screen;  // lines written since the last clear (CP437)

void WriteTerminal(std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void ConsoleWriteLine(std::string_view text) {
  screen.emplace_back(text);
  WriteTerminal(Cp437ToUtf8(text) + "\n");
}

void ConsoleClearScreen() {
  screen.clear();
  if (isatty(STDOUT_FILENO)) WriteTerminal("\x1b[H\x1b[2J");
}

void ConsoleTextMode() {
  SetVideoMode(kModeText80);
  ConsoleClearScreen();
}

const std::vector<std::string>& ConsoleScreen() { return screen; }

void ResetConsole() { screen.clear(); }

}  // namespace machine

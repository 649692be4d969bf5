// The text console: lines of code page 437 text before and after the graphics screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace machine {

// Writes a line (CP437 bytes); the terminal gets it as UTF-8.
void ConsoleWriteLine(std::string_view text);
// Clears the console. On a terminal this erases only the rows the console itself wrote.
void ConsoleClearScreen();
// Tells the console that something else (a host's message) wrote on the same terminal since
// its last line: the next clear then leaves the terminal as it is.
void ConsoleOtherOutput();
// Switches to the 80-column colour text mode (mode 3), which clears the screen.
void ConsoleTextMode();

// The lines written since the screen was last cleared, as CP437 bytes.
const std::vector<std::string>& ConsoleScreen();

}  // namespace machine

// The run-time services: command line, program end, error report, number text, random
// numbers and the time of day.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace machine {

inline constexpr int kHeapOverflow = 203;
// Exit status of a run whose keyboard input ran out while the program waited for a key.
inline constexpr int kInputEndedStatus = 125;

// Takes the program's command line. Runs once the host has set up the machine, before any
// other service.
void StartRuntime(int argc, char** argv);

// The command-line arguments after the program name, 1-based.
int ParamCount();
std::string_view ParamStr(int index);

// Ends the program: the host is shut down, the terminal restored.
[[noreturn]] void Halt(int status);
// Writes the one-line run-time error report naming the code, then ends with that status.
[[noreturn]] void RunError(int code);
// The same for an error about a file, naming the file on a second line.
[[noreturn]] void RunError(int code, std::string_view file);

// True once the user has asked the program to end (the window closed, SIGINT, SIGTERM) or
// the keyboard input has ended. Every loop that waits for keys ends early when it is set.
bool QuitRequested();

// Decimal text of a 16-bit integer: no blanks or leading zeros, "-" when negative.
std::string IntToText(std::int16_t value);

// Time of day as DOS reports it, derived from the tick count (moves in steps of one tick).
struct TimeOfDay {
  std::uint8_t hour, minute, second, hundredths;
};
TimeOfDay GetTimeOfDay();

// Re-seeds the random generator from the time of day.
void Randomize();
// A uniform integer in 0 .. range - 1 (0 when range is 0).
std::uint16_t Random(std::uint16_t range);

}  // namespace machine

/*
 * Holds the program's command line, ends the run, reports run-time errors, and supplies the time
 * of day and random numbers. Both forms of RunError write their report to the console and then go
 * through Halt, which settles the exit status, runs the host's shutdown and exits the process. The
 * clock is computed from the BIOS tick count, and Randomize turns that time into the seed Random
 * steps through.
 */
#include "machine/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/bios.h"
#include "machine/console.h"
#include "machine/host.h"
#include "machine/machine.h"

namespace machine {

std::uint32_t TicksToHundredths(std::uint32_t ticks);  // bios.cpp

namespace {

std::vector<std::string> arguments;  // the command line after the program name
std::uint32_t randSeed = 0;          // state of the random generator
int exitStatus = -1;                 // the status Halt ends with, once it runs

const char* ErrorName(int code) {
  switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "file access denied";
    case 6: return "invalid file handle";
    case 33: return "lock violation";
    case 100: return "disk read error";
    case 101: return "disk write error";
    case 103: return "file not open";
    case 203: return "heap overflow";
    case 204: return "invalid pointer operation";
    default: return "error";
  }
}

}  // namespace

void SetCommandLine(const std::vector<std::string>& args) { arguments = args; }

void StartRuntime(int argc, char** argv) {
  // A closed standard input, output or error gets /dev/null, so that no file the program
  // opens later takes its number and receives the console's lines.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // open returns the lowest free number, so going upwards from 0 makes it land on the closed fd
    // itself.
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  SetCommandLine(args);
}

int ParamCount() { return static_cast<int>(arguments.size()); }

std::string_view ParamStr(int index) {
  // The view points into arguments, so a later SetCommandLine leaves it dangling.
  if (index < 1 || index > ParamCount()) return {};
  return arguments[index - 1];
}

void Halt(int status) {
  // An error status wins over the host's: Halt(0) with quit status 125 ends with 125, Halt(203)
  // stays 203.
  if (status == 0 && host::QuitStatus() > 0) status = host::QuitStatus();
  // Set before shutdown runs, since the host reads it there through ExitStatus.
  exitStatus = status;
  std::fflush(stdout);
  if (host::Current().shutdown != nullptr) host::Current().shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

int host::ExitStatus() { return exitStatus; }

void RunError(int code) {
  ConsoleWriteLine("Runtime error " + std::to_string(code) + ": " + ErrorName(code) + ".");
  Halt(code);
}

void RunError(int code, std::string_view file) {
  ConsoleWriteLine("Runtime error " + std::to_string(code) + ": " + ErrorName(code) + ".");
  ConsoleWriteLine("File: " + std::string(file));
  Halt(code);
}

std::string IntToText(std::int16_t value) { return std::to_string(value); }

TimeOfDay GetTimeOfDay() {
  // Worked example: 4530615 hundredths leave 15, then 45306 s give second 6, minute 35, hour 12.
  std::uint32_t h = TicksToHundredths(ReadBiosDword(kTickCountOffset));
  TimeOfDay t{};
  t.hundredths = static_cast<std::uint8_t>(h % 100);
  h /= 100;
  t.second = static_cast<std::uint8_t>(h % 60);
  h /= 60;
  t.minute = static_cast<std::uint8_t>(h % 60);
  t.hour = static_cast<std::uint8_t>(h / 60 % 24);
  return t;
}

void Randomize() {
  const TimeOfDay t = GetTimeOfDay();
  // One byte per field: 12:35:06.15 seeds 0x0C23060F.
  randSeed = (std::uint32_t{t.hour} << 24) | (std::uint32_t{t.minute} << 16) |
             (std::uint32_t{t.second} << 8) | t.hundredths;
}

std::uint16_t Random(std::uint16_t range) {
  // Unsigned arithmetic wraps modulo 2^32. The upper 16 bits are then scaled: 0x8000 with range 10
  // gives 327680 >> 16 = 5.
  randSeed = randSeed * 1664525u + 1013904223u;
  return static_cast<std::uint16_t>(((randSeed >> 16) * range) >> 16);
}

}  // namespace machine

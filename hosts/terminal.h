// The terminal as the keyboard while no window is open: raw mode without echo, and the
// bytes a terminal sends turned into PC key codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hosts/keymap.h"

namespace hosts {

struct TerminalKeys {
  std::vector<KeyCode> keys;
  std::string rest;  // the start of an escape sequence or character still to come
};

// Key codes of terminal input: characters (UTF-8) as CP437, Enter, Backspace (DEL or BS),
// Tab, Esc, Ctrl+letter, and the escape sequences of arrows, Home, End, PgUp, PgDn, Ins, Del
// and F1..F10 as 0 + scan code. An unfinished sequence at the end is left in `rest`, unless
// `final` (no more bytes came): then a lone ESC is the Esc key. Unknown sequences are dropped.
TerminalKeys ParseTerminalBytes(std::string_view bytes, bool final);

// Puts the terminal on standard input into raw mode without echo (signals stay on), once.
void TerminalRaw();
// Puts the terminal back as it was; safe to call at any time, also from a signal handler.
void TerminalRestore();

// Signals of a host. Every signal that would end the program from outside (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, the real-time signals and the others whose
// default is to end it) asks for the safe end: the first is noted for the host to pass on,
// later ones wait for the end it began (a blocked console write gives way to them). SIGPIPE
// and SIGXFSZ are ignored, so a closed output or a file-size limit is a failed write.
// The signals of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) raised by
// the program itself or the system put the terminal back and end it by the signal; sent by
// another process they ask for the safe end too.
void InstallEndSignals();
// True once one of the safe-end signals has arrived.
bool EndSignalled();

}  // namespace hosts

#include "hosts/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "machine/cp437.h"
#include "machine/keyboard.h"

namespace hosts {
namespace {

constexpr char kEsc = '\x1b';

// Scan codes of the extended keys.
constexpr std::uint8_t kUp = 72, kDown = 80, kLeft = 75, kRight = 77;
constexpr std::uint8_t kHome = 71, kEnd = 79, kPgUp = 73, kPgDn = 81, kIns = 82, kDel = 83;
constexpr std::uint8_t kF1 = 59;

volatile sig_atomic_t rawActive = 0;  // the terminal is in raw mode and must be put back
volatile sig_atomic_t endSignal = 0;  // a safe-end signal arrived
termios savedTerminal{};              // the terminal's settings before raw mode
bool exitHookSet = false;             // TerminalRestore runs at exit

void Add(TerminalKeys& out, std::uint8_t character, std::uint8_t scan) { out.keys.push_back({character, scan}); }

// The scan code of "ESC [ n ~" (0 when unknown).
std::uint8_t TildeKey(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return static_cast<std::uint8_t>(kF1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<std::uint8_t>(kF1 + 5 + n - 17);
    default: return 0;
  }
}

// The scan code of a sequence's final letter (ESC [ x or ESC O x; 0 when unknown).
std::uint8_t LetterKey(char final) {
  switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<std::uint8_t>(kF1 + final - 'P');
    default: return 0;
  }
}

// Parses one escape sequence at bytes[0] == ESC. Returns the bytes used, or 0 when the
// sequence is not complete yet.
std::size_t EscapeSequence(std::string_view b, TerminalKeys& out) {
  if (b.size() < 2) return 0;
  if (b[1] == 'O') {
    if (b.size() < 3) return 0;
    if (const std::uint8_t scan = LetterKey(b[2]); scan != 0) Add(out, 0, scan);
    return 3;
  }
  if (b[1] != '[') {
    Add(out, machine::kCharEsc, 1);  // Esc, then the byte after it on its own
    return 1;
  }
  if (b.size() >= 3 && b[2] == '[') {  // the Linux console's F1..F5: ESC [ [ A..E
    if (b.size() < 4) return 0;
    if (b[3] >= 'A' && b[3] <= 'E') Add(out, 0, static_cast<std::uint8_t>(kF1 + b[3] - 'A'));
    return 4;
  }
  // CSI: parameters, then one final byte. Only the first number counts, so a modified key
  // (ESC [ 1 ; 5 A for Ctrl+Up) is taken as the key alone.
  std::size_t i = 2;
  int n = 0;
  bool inFirst = true;
  while (i < b.size() && b[i] >= 0x20 && b[i] < 0x40) {
    if (inFirst && b[i] >= '0' && b[i] <= '9') {
      n = std::min(n * 10 + (b[i] - '0'), 9999);
    } else {
      inFirst = false;
    }
    ++i;
  }
  if (i >= b.size()) return 0;
  const std::uint8_t scan = b[i] == '~' ? TildeKey(n) : LetterKey(b[i]);
  if (scan != 0) Add(out, 0, scan);
  return i + 1;
}

std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

void OnEndSignal(int) { endSignal = 1; }

// A signal that ends the program: the terminal back as it was, then the signal's own end.
void OnFatalSignal(int sig) {
  TerminalRestore();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// A signal that reports a fault of the program (a bad memory access, an abort, a bad system
// call) ends it by the signal; the same signal sent by another process asks for the safe end.
void OnFaultSignal(int sig, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code <= 0 && info->si_pid != ::getpid()) {
    endSignal = 1;
    return;
  }
  OnFatalSignal(sig);
}

// Signals whose default is to end the program and that report no fault of its own.
constexpr int kEndSignals[] = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// The memory faults stay with the address sanitizer where it reports them.
#if defined(__SANITIZE_ADDRESS__)
#define VASKARO_FAULTS_TO_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASKARO_FAULTS_TO_SANITIZER 1
#endif
#endif
constexpr int kFaultSignals[] = {
    SIGABRT, SIGSYS, SIGTRAP,
#ifndef VASKARO_FAULTS_TO_SANITIZER
    SIGSEGV, SIGBUS, SIGFPE, SIGILL,
#endif
};

}  // namespace

TerminalKeys ParseTerminalBytes(std::string_view bytes, bool final) {
  TerminalKeys out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::string_view b = bytes.substr(i);
    const auto c = static_cast<unsigned char>(b[0]);
    if (c == static_cast<unsigned char>(kEsc)) {
      const std::size_t used = EscapeSequence(b, out);
      if (used == 0) {
        if (!final) {
          out.rest = std::string(b);
          return out;
        }
        Add(out, machine::kCharEsc, 1);
        i += 1;
        continue;
      }
      i += used;
      continue;
    }
    if (c == '\r' || c == '\n') {
      Add(out, machine::kCharEnter, 28);
    } else if (c == 127 || c == machine::kCharBackspace) {
      Add(out, machine::kCharBackspace, 14);
    } else if (c == '\t') {
      Add(out, 9, 15);
    } else if (c >= 1 && c <= 26) {
      Add(out, c, ScanCodeOf(static_cast<std::uint8_t>('a' + c - 1)));
    } else if (c >= 0x80) {
      const std::size_t len = Utf8Length(c);
      if (b.size() < len && !final) {
        out.rest = std::string(b);
        return out;
      }
      const std::string_view one = b.substr(0, len);
      const std::string cp = machine::Utf8ToCp437(one);
      if (cp.size() == 1 && cp[0] != '?') {
        const auto code = static_cast<std::uint8_t>(cp[0]);
        Add(out, code, ScanCodeOf(code));
      }
      i += one.size();
      continue;
    } else if (c >= 32) {
      Add(out, c, ScanCodeOf(c));
    }
    ++i;
  }
  return out;
}

void TerminalRaw() {
  if (rawActive != 0 || isatty(STDIN_FILENO) == 0) return;
  if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
  termios raw = savedTerminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (!exitHookSet) {
    std::atexit(TerminalRestore);
    exitHookSet = true;
  }
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawActive = 1;
}

void TerminalRestore() {
  if (rawActive == 0) return;
  rawActive = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void InstallEndSignals() {
  endSignal = 0;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnEndSignal;  // no SA_RESTART: a blocked write gives way to a later signal
  for (int sig : kEndSignals) sigaction(sig, &sa, nullptr);
#if defined(SIGRTMIN) && !defined(__EMSCRIPTEN__)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
#endif
  sa.sa_handler = SIG_IGN;
  for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &sa, nullptr);
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = OnFaultSignal;
  for (int sig : kFaultSignals) sigaction(sig, &sa, nullptr);
}

bool EndSignalled() { return endSignal != 0; }

}  // namespace hosts

// The terminal as the keyboard: its bytes as key codes, raw mode, and the terminal put back
// on every way the program ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "machine/keyboard.h"
#include "machine/runtime.h"
#include "hosts/sdl/host.h"
#include "hosts/terminal.h"

namespace hosts {
namespace {

// Each case is parsed with the flag false, meaning more bytes may follow. A key without a
// character has character 0 and is told by its scan code, while a character beyond ASCII comes
// from its UTF-8 bytes with scan 0, as 0xC3 0xA4 gives {132, 0}.
TEST(ParseTerminalBytes, TurnsTerminalInputIntoPcKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<int, int>> keys;  // character, scan
  } const cases[] = {
      {"letters", "aZ", {{'a', 30}, {'Z', 44}}},
      {"Enter as LF and CR", "\n\r", {{13, 28}, {13, 28}}},
      {"Backspace as DEL and BS", "\x7f\x08", {{8, 14}, {8, 14}}},
      {"Tab", "\t", {{9, 15}}},
      {"Ctrl+A", "\x01", {{1, 30}}},
      {"UTF-8 to CP437", "\xC3\xA4\xC3\x96", {{132, 0}, {153, 0}}},
      {"no CP437 code", "\xE2\x82\xAC", {}},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {{0, 72}, {0, 80}, {0, 77}, {0, 75}}},
      {"application-mode arrows", "\x1bOA\x1bOD", {{0, 72}, {0, 75}}},
      {"Home and End", "\x1b[H\x1b[F\x1b[1~\x1b[4~", {{0, 71}, {0, 79}, {0, 71}, {0, 79}}},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {{0, 82}, {0, 83}, {0, 73}, {0, 81}}},
      {"F1 F4 F5 F10", "\x1bOP\x1bOS\x1b[15~\x1b[21~", {{0, 59}, {0, 62}, {0, 63}, {0, 68}}},
      {"Linux console F1", "\x1b[[A", {{0, 59}}},
      {"a modified arrow counts as the arrow", "\x1b[1;5C", {{0, 77}}},
      {"unknown sequences are dropped", "\x1b[99~x", {{'x', 45}}},
      {"Esc before a plain key", "\x1bk", {{27, 1}, {'k', 37}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TerminalKeys parsed = ParseTerminalBytes(c.bytes, false);
    // The inputs are all complete, so nothing may be held back, not even the Esc before 'k': a 'k'
    // continues no sequence, which settles that Esc as a key of its own.
    EXPECT_EQ(parsed.rest, "");
    ASSERT_EQ(parsed.keys.size(), c.keys.size());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(parsed.keys[i].character, c.keys[i].first);
      EXPECT_EQ(parsed.keys[i].scan, c.keys[i].second);
    }
  }
}

// A read can end in the middle of a sequence. The tails stop after Esc, after the bracket, inside
// the parameters and after the first byte of a UTF-8 character; the 'a' before them must come out
// at once while the tail goes back to the caller in rest.
TEST(ParseTerminalBytes, KeepsAnUnfinishedSequenceUntilNoMoreComes) {
  for (const std::string tail : {"\x1b", "\x1b[", "\x1b[1;5", "\xC3"}) {
    const TerminalKeys first = ParseTerminalBytes("a" + tail, false);
    ASSERT_EQ(first.keys.size(), 1u);
    EXPECT_EQ(first.rest, tail);
  }
  // With the flag true no more bytes are coming, so the same Esc that was held back above is now
  // the Esc key, character 27 with scan 1.
  const TerminalKeys loneEsc = ParseTerminalBytes("\x1b", true);
  ASSERT_EQ(loneEsc.keys.size(), 1u);
  EXPECT_EQ(loneEsc.keys[0].character, 27);
  EXPECT_EQ(loneEsc.keys[0].scan, 1);
  // Joining the kept rest with the next bytes must give one left arrow (scan 75), not Esc, '[' and
  // 'D' as three keys.
  const TerminalKeys joined = ParseTerminalBytes(std::string("\x1b[") + "D", false);
  ASSERT_EQ(joined.keys.size(), 1u);
  EXPECT_EQ(joined.keys[0].scan, 75);
}

// A pseudo-terminal for the program's standard input.
class TerminalTest : public ::testing::Test {
 protected:
  // The terminal has to begin with echo and line input on. If it were raw from the start, the raw
  // mode check in StartWithTerminal would pass without the host having done anything.
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    ASSERT_NE(t.c_lflag & ECHO, 0u);
    ASSERT_NE(t.c_lflag & ICANON, 0u);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  // The settings belong to the terminal and not to a descriptor, so the parent sees through its
  // own slave_ what the ended child left behind. A failed query counts as not restored.
  bool Cooked() const {
    termios t{};
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0 && (t.c_lflag & ICANON) != 0;
  }
  // In the child: the terminal is standard input; after a moment a helper checks raw mode
  // (status 3 if not) and then acts.
  template <typename Act>
  void StartWithTerminal(Act act) const {
    // The pseudo-terminal must be in place before Start, so that the host finds it, and not the
    // test runner's own input, as standard input.
    dup2(slave_, STDIN_FILENO);
    sdl::Start();
    // The calling thread goes on to block in ReadKey, so the check and the act need a thread of
    // their own. The 200 ms give the read time to begin.
    std::thread([act] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      termios t{};
      // Either flag still set is a failure. _exit ends the whole child from this thread without
      // running exit handlers, and its status tells which check failed.
      if (tcgetattr(STDIN_FILENO, &t) != 0 || (t.c_lflag & (ECHO | ICANON)) != 0) _exit(3);
      act();
    }).detach();
  }
  int master_ = -1;
  int slave_ = -1;
};

// Every signal that another process sends asks for the safe end, a fault's signal too.
TEST_F(TerminalTest, ASignalDuringTheBlockingReadEndsTheSafeWayAndRestoresTheTerminal) {
  // EXPECT_EXIT runs its block in a child process, so each signal meets a freshly started host.
  // The pending ReadKey must return Esc (27) with the quit requested; only then does Halt(0) give
  // the expected status 0.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPROF, SIGRTMIN, SIGABRT}) {
    EXPECT_EXIT(
        {
          StartWithTerminal([sig] {
            // The extra process makes the sender someone other than the receiver. A signal raised
            // by the child itself would be the other case, tested with abort below.
            if (fork() == 0) {
              kill(getppid(), sig);
              _exit(0);
            }
          });
          const std::uint8_t key = machine::ReadKey();
          if (key != 27 || !machine::QuitRequested()) _exit(4);
          machine::Halt(0);
        },
        ::testing::ExitedWithCode(0), "")
        << strsignal(sig);
    EXPECT_TRUE(Cooked()) << strsignal(sig);
  }
}

// A fault of the program's own still ends it by its signal, with the terminal put back.
TEST_F(TerminalTest, AnAbortOfTheProgramItselfEndsItByTheSignal) {
  // SIGABRT is also in the list above, but here the process raises it itself. ReadKey must not
  // return, and an ordinary exit with any status fails the test.
  EXPECT_EXIT(
      {
        StartWithTerminal([] { std::abort(); });
        machine::ReadKey();
        _exit(4);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_TRUE(Cooked());
}

TEST_F(TerminalTest, ARunErrorAfterARawReadRestoresTheTerminal) {
  const int master = master_;
  EXPECT_EXIT(
      {
        StartWithTerminal([master] {
          // What is written to the master arrives as typed input. There is no newline after the
          // 'x', so ReadKey gets it only because line input is off.
          if (write(master, "x", 1) != 1) _exit(5);
        });
        if (machine::ReadKey() != 'x') _exit(4);
        machine::RunError(101);
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_TRUE(Cooked());
}

// Reading /dev/null reports the end of input at once. ReadKey must then return with the quit
// requested instead of blocking, and the process must end with kInputEndedStatus although the
// program itself halts with 0.
TEST(TerminalInput, EndOfInputEndsWithTheInputEndedStatus) {
  EXPECT_EXIT(
      {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        hosts::sdl::Start();
        machine::ReadKey();
        if (!machine::QuitRequested()) _exit(4);
        machine::Halt(0);
      },
      ::testing::ExitedWithCode(machine::kInputEndedStatus), "keyboard input has ended");
}

}  // namespace
}  // namespace hosts

/*
 * Checks the console in its three forms: the list of lines since the last clear, the 80 by 25 grid
 * of cells with its cursor, and the bytes that go to standard output. The grid tests capture
 * standard output, because writing a line prints it too. Terminal behaviour needs a real terminal,
 * so OnTerminal runs a body in a child process on a pseudo-terminal and returns what arrived
 * there. The code page tests at the start cover the conversion between the console's characters
 * and UTF-8.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "machine/console.h"
#include "machine/cp437.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace {

TEST(Cp437, TranslatesToAndFromUtf8) {
  struct Case {
    std::string cp437;
    std::string utf8;
  };
  const Case cases[] = {
      {"plain ASCII 123", "plain ASCII 123"},
      {"ett\x84 v\x84\x84r\x84", "ett\xc3\xa4 v\xc3\xa4\xc3\xa4r\xc3\xa4"},
      {"\x94\x86\x8e\x99\x8f", "\xc3\xb6\xc3\xa5\xc3\x84\xc3\x96\xc3\x85"},
      {"\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
      {"\xe1\xfb", "\xc3\x9f\xe2\x88\x9a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(machine::Cp437ToUtf8(c.cp437), c.utf8);
    // The same pairs are checked backwards, so a case may only use characters that exist in both
    // encodings.
    EXPECT_EQ(machine::Utf8ToCp437(c.utf8), c.cp437);
  }
  // The euro sign's three bytes become one question mark, and conversion goes on with the "!"
  // after them.
  EXPECT_EQ(machine::Utf8ToCp437("\xe2\x82\xac!"), "?!");  // no euro sign in code page 437
  EXPECT_EQ(machine::Utf8ToCp437("\xc3"), "?");            // a cut sequence
}

// Coming back to the same code also proves that no two codes from 32 up share a Unicode character.
TEST(Cp437, EveryCodeRoundTrips) {
  for (int code = 32; code < 256; ++code) {
    const auto back = machine::UnicodeToCp437(machine::Cp437ToUnicode(static_cast<std::uint8_t>(code)));
    ASSERT_TRUE(back.has_value()) << code;
    EXPECT_EQ(*back, code);
  }
}

TEST(Console, KeepsTheLinesSinceTheLastClear) {
  testing_support::TestMachine machine;
  machine::ConsoleWriteLine("one");
  machine::ConsoleClearScreen();
  machine::ConsoleWriteLine("two");
  machine::ConsoleWriteLine("kolme \x84");
  ASSERT_EQ(machine::ConsoleScreen().size(), 2u);
  EXPECT_EQ(machine::ConsoleScreen()[1], "kolme \x84");
  // Setting text mode through the console empties the list just as a clear does.
  machine::ConsoleTextMode();
  EXPECT_TRUE(machine::ConsoleScreen().empty());
}

// Row r of the text screen as its 80 characters.
std::string Row(int r) {
  std::string row;
  for (int c = 0; c < machine::kTextColumns; ++c) row += static_cast<char>(machine::ConsoleText().At(r, c).character);
  return row;
}

// text may have at most 80 characters: the subtraction is unsigned, so a longer one would ask for
// a huge string and throw.
std::string Padded(const std::string& text) { return text + std::string(machine::kTextColumns - text.size(), ' '); }

TEST(Console, KeepsARealTextScreen) {
  const std::string full(machine::kTextColumns, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // "<clear>" clears the screen
    std::vector<std::pair<int, std::string>> rows;  // rows and their text, up to 80 characters
    int cursorRow;
  };
  std::vector<std::string> numbered;
  for (int n = 1; n <= 26; ++n) numbered.push_back("line " + std::to_string(n));
  // 24 lines fill rows 0 to 23 and leave the cursor on row 24, so the full line added next lands
  // in the bottom row.
  std::vector<std::string> fullAtBottom(numbered.begin(), numbered.begin() + 24);
  fullAtBottom.push_back(full);
  const Case cases[] = {
      {"printing, CR LF", {"one", "kaksi \x84"}, {{0, "one"}, {1, "kaksi \x84"}, {2, ""}}, 2},
      {"an empty line moves down a row", {"", "two"}, {{0, ""}, {1, "two"}}, 2},
      {"control codes are characters", {"a\r\nb\x07"}, {{0, "a\r\nb\x07"}, {1, ""}}, 1},
      {"a line longer than a row goes on in the next", {full + "yz"}, {{0, full}, {1, "yz"}, {2, ""}}, 2},
      {"a full row wraps, and the line's end is one row more", {full, "next"}, {{0, full}, {1, ""}, {2, "next"}}, 3},
      {"a clear empties the screen and puts the cursor home", {"one", "two", "<clear>", "three"},
       {{0, "three"}, {1, ""}, {2, ""}}, 1},
      {"25 lines: the 25th scrolls the screen up", std::vector<std::string>(numbered.begin(), numbered.begin() + 25),
       {{0, "line 2"}, {23, "line 25"}, {24, ""}}, 24},
      {"26 lines", numbered, {{0, "line 3"}, {22, "line 25"}, {23, "line 26"}, {24, ""}}, 24},
      {"a full bottom row: each scroll erases the row that comes in", fullAtBottom,
       {{0, "line 3"}, {21, "line 24"}, {22, full}, {23, ""}, {24, ""}}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The machine is built anew so that no case starts with the text or cursor of the one before.
    testing_support::TestMachine machine;
    testing::internal::CaptureStdout();
    for (const std::string& line : c.lines) {
      if (line == "<clear>") {
        machine::ConsoleClearScreen();
      } else {
        machine::ConsoleWriteLine(line);
      }
    }
    testing::internal::GetCapturedStdout();
    // Comparing padded rows also catches characters left over to the right of the text.
    for (const auto& [row, text] : c.rows) EXPECT_EQ(Row(row), Padded(text)) << "row " << row;
    EXPECT_EQ(machine::ConsoleText().cursorRow, c.cursorRow);
    EXPECT_EQ(machine::ConsoleText().cursorColumn, 0);
    // Rows that scrolled in are included, so scrolling must set the attribute as well as the
    // blank.
    for (const machine::TextCell& cell : machine::ConsoleText().cells) {
      ASSERT_EQ(cell.attribute, machine::kNormalAttribute) << "light grey on black, written or blank";
    }
  }
}

// Only a difference in changes is asked for, not how much one write or clear adds.
TEST(Console, EveryWriteAndClearIsAChange) {
  testing_support::TestMachine machine;
  testing::internal::CaptureStdout();
  const std::uint32_t start = machine::ConsoleText().changes;
  machine::ConsoleWriteLine("one");
  const std::uint32_t written = machine::ConsoleText().changes;
  machine::ConsoleTextMode();
  const std::uint32_t cleared = machine::ConsoleText().changes;
  testing::internal::GetCapturedStdout();
  EXPECT_NE(written, start);
  EXPECT_NE(cleared, written);
  EXPECT_EQ(Row(0), Padded(""));
}

// A mode set by itself leaves the text as it was: the loading line stays above a report that
// comes after the graphics screen failed.
TEST(Console, AModeSetLeavesTheText) {
  testing_support::TestMachine machine;
  testing::internal::CaptureStdout();
  machine::ConsoleWriteLine("Loading");
  // The modes are set directly, not through ConsoleTextMode, which would clear the lines.
  machine::SetVideoMode(machine::kMode13h);
  machine::SetVideoMode(machine::kModeText80);
  machine::ConsoleWriteLine("report");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(machine::ConsoleScreen(), (std::vector<std::string>{"Loading", "report"}));
}

// What the console writes on a terminal 20 columns wide while `body` runs in a child process.
std::string OnTerminal(const std::function<void()>& body) {
  int master = -1;
  winsize size{};
  // The narrow width makes a long line take several terminal rows, although it fits in one row of
  // the 80-column grid.
  size.ws_col = 20;
  size.ws_row = 10;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  // In the child, standard input and output are the new terminal. The machine is built there,
  // after the fork, so the console works with that terminal.
  if (pid == 0) {
    testing_support::TestMachine machine;
    body();
    // _exit does not flush stdio, so output still buffered would be lost. It is used so that the
    // child ends here without running the parent's exit handlers.
    std::fflush(stdout);
    ::_exit(0);
  }
  std::string out;
  char buffer[256];
  // Reading comes before waiting: a child with more output than the terminal buffers would
  // otherwise block forever. When the child is gone, read returns 0 or, on Linux, fails with -1,
  // and both end the loop.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return out;
}

TEST(Console, AClearOnATerminalErasesOnlyTheConsolesOwnRows) {
  struct Case {
    const char* what;
    std::function<void()> body;
    // "\r" goes to the first column, "\x1b[2A" up two rows, and "\x1b[J" erases from there down.
    std::string erase;  // what follows the lines on the terminal
  };
  // 45 characters on 20 columns take 20 + 20 + 5, three rows, so the cursor goes up 3. After
  // ConsoleOtherOutput the rows above the cursor need no longer be the console's, so the clear
  // erases nothing.
  const Case cases[] = {
      {"two lines", [] { machine::ConsoleWriteLine("one"); machine::ConsoleWriteLine("two"); machine::ConsoleClearScreen(); },
       "\r\x1b[2A\x1b[J"},
      {"a line wrapped to three rows (45 characters, 20 columns)",
       [] { machine::ConsoleWriteLine(std::string(44, 'x') + "\x84"); machine::ConsoleTextMode(); }, "\r\x1b[3A\x1b[J"},
      {"nothing written", [] { machine::ConsoleClearScreen(); }, ""},
      {"another's output after the lines",
       [] { machine::ConsoleWriteLine("one"); machine::ConsoleOtherOutput(); machine::ConsoleClearScreen(); }, ""},
  };
  for (const Case& c : cases) {
    const std::string out = OnTerminal(c.body);
    // "\x1b[2J" would erase the whole terminal, including what stood there before the program ran.
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << c.what;
    // The written lines end in a newline, so what follows the last one is the clear's output.
    // Without any newline all the output is compared.
    const std::size_t end = out.rfind('\n');
    EXPECT_EQ(end == std::string::npos ? out : out.substr(end + 1), c.erase) << c.what;
  }
}

TEST(Console, WritesNoControlsWhenNotATerminal) {
  testing_support::TestMachine machine;
  testing::internal::CaptureStdout();
  machine::ConsoleWriteLine("one");
  machine::ConsoleClearScreen();
  // Captured output goes to a file, where escape sequences would only be stray bytes: the clear
  // adds nothing and the line stays.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\n");
}

}  // namespace

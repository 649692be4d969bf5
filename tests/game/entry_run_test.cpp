// The program from its command line to its end: the reset prompt, loading, start-up
// failures, quitting and saving.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/entry.h"
#include "machine/console.h"
#include "machine/files.h"
#include "hosts/headless/host.h"
#include "hosts/keymap.h"
#include "machine/machine.h"
#include "machine/runtime.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

// The byte 0x84 is ä in the DOS code page. A hex escape swallows each hex digit that follows it,
// so a wording change that puts 0-9 or a-f straight after \x84 would alter the byte; split the
// literal there.
const std::string kPrompt = "Oletko aivan varma, ett\x84 haluat nollata TOP 10-listan ? (K/E)";
const std::string kLoading = "Loading hiscrores...";
const std::string kChecksum = "Vaskaro.dat -fileen tarkistussumma on v\x84\x84r\x84 !";
const std::string kFarewell = "Antakaa palautetta t\x84st\x84 pelist\x84 osoitteeseen:";

// Ends each entry with CR LF, the last one included, so comparing a whole file with such a string
// also checks its line ends.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// Ten scores, ten names, then the checksum: the sum of the first character codes of the twenty
// lines. Here that is 10 * 48 for '0' plus 10 * 78 for 'N', 480 + 780 = 1260.
const std::string kResetFile = Lines({"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "Nivalux", "Nivalux",
                                      "Nivalux", "Nivalux", "Nivalux", "Nivalux", "Nivalux", "Nivalux", "Nivalux",
                                      "Nivalux", "1260"});
// A played table; its checksum (9+8+7+6+5+4+3+2+1+0 codes, ten names) is written in hexadecimal.
const std::vector<std::string> kPlayedLines = {"9", "8", "7", "6", "5", "4", "3", "2", "1", "0",
                                               "Aa", "Bb", "Cc", "Dd", "Ee", "Ff", "Gg", "Hh", "Ii", "Jj"};
// The checksum comes in as text, so a case can pass one that is no number, has a leading space or
// a $ prefix, or drags further lines behind it.
std::string PlayedFile(const std::string& checksum) {
  std::vector<std::string> lines = kPlayedLines;
  lines.push_back(checksum);
  return Lines(lines);
}
// The codes 57 down to 48 add up to 525 and 65 up to 74 to 695, so the sum is 1220. It must be
// worked out again when a first character in kPlayedLines changes.
constexpr int kPlayedSum = 525 + 695;  // '9' .. '0' and 'A' .. 'J'

// A 768-byte palette and three small PCX pictures of the sizes the program asks for.
void WriteDataFiles() {
  std::string palette(768, '\0');
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<char>(i % 256);
  WriteFile("VASKARO.PAL", palette);
  const struct {
    const char* name;
    int width, height;
  } pictures[] = {{"tolpi1.PCX", 36, 41}, {"tolpi2.pcx", 26, 39}, {"tolpi3.pcx", 30, 40}};
  for (const auto& p : pictures) {
    // The header starts as zeros, so only the bytes that matter are set. Width and height are
    // stored as the last column and row, hence the - 1: 36 by 41 gives 35 and 40. Only the low
    // bytes are written, which is enough while the sizes stay below 256.
    std::string pcx(128, '\0');
    pcx[0] = 10;
    pcx[1] = 5;
    pcx[2] = 1;
    pcx[3] = 8;
    pcx[8] = static_cast<char>(p.width - 1);
    pcx[10] = static_cast<char>(p.height - 1);
    pcx[65] = 1;
    pcx[66] = static_cast<char>(p.width);
    for (int i = 0; i < p.width * p.height; ++i) {
      // Each pixel is written as a run of length one. Colours go from 1 to 200, and a bare byte of
      // 0xC0 (192) or more would be read as a run count instead of a colour, so the prefix is
      // needed for 192 to 200.
      pcx += static_cast<char>(0xC1);
      pcx += static_cast<char>(1 + i % 200);
    }
    // This byte marks the 256-colour palette that closes the file, 768 bytes long.
    pcx += '\x0c';
    pcx += std::string(768, '\x10');
    WriteFile(p.name, pcx);
  }
}

using testing_support::KeysFromNames;

// Written at the end of the child process: the video mode, then the console's lines.
void RecordEnd() {
  // Binary mode keeps the console's bytes as they are. int{} makes the mode come out as digits,
  // which std::stoi in ReadEnd needs.
  std::ofstream out("end.txt", std::ios::binary);
  out << int{machine::VideoMode()} << '\n';
  for (const std::string& line : machine::ConsoleScreen()) out << line << '\n';
}

// EXPECT_EXIT runs this in a child process, whose screen the parent can't look at, so the end
// state travels through end.txt. The handler has to be registered before RunProgram, which ends
// the process rather than returning. Exit handlers run in reverse order, so this one also runs
// after those registered later.
void RunProgramRecorded() {
  std::atexit(RecordEnd);
  game::RunProgram();
}

// mode stays -1 when no first line could be read, so a child that recorded nothing fails the mode
// check instead of passing as some valid mode.
struct End {
  int mode = -1;
  std::vector<std::string> screen;
};

// Reads back what RecordEnd wrote. Empty console lines are kept, also at the end, which is why
// some expected screens finish with an empty string.
End ReadEnd() {
  End end;
  std::istringstream in(ReadFile("end.txt"));
  std::string line;
  if (std::getline(in, line)) end.mode = std::stoi(line);
  while (std::getline(in, line)) end.screen.push_back(line);
  return end;
}

bool Exists(const char* name) { return std::filesystem::exists(name); }

// Call it before EXPECT_EXIT, so that the child process starts with the command line and the keys
// in place.
void Start(const std::vector<std::string>& arguments, const std::vector<std::string>& keys) {
  machine::SetCommandLine(arguments);
  hosts::headless::AddScriptedKeys(KeysFromNames(keys));
}

// Gives each single-run test its own machine. The table-driven tests use plain TEST and build a
// machine inside the loop instead, because there each case needs a new one.
class Entry : public testing::Test {
 protected:
  testing_support::TestMachine machine_;
};

// The error report is two lines after the loading line: one carrying the code, one naming the
// file. Loading must not create the score file as a side effect.
TEST_F(Entry, MissingScoreFileStopsWithCodeTwo) {
  Start({}, {});
  EXPECT_EXIT(RunProgramRecorded(), testing::ExitedWithCode(machine::kFileNotFound), "");
  const End end = ReadEnd();
  ASSERT_EQ(end.screen.size(), 3u);
  EXPECT_EQ(end.screen[0], kLoading);
  EXPECT_NE(end.screen[1].find(" 2"), std::string::npos) << end.screen[1];
  EXPECT_EQ(end.screen[2], "File: vaskaro.dat");
  EXPECT_FALSE(Exists("vaskaro.dat"));
}

// reset implies asked. When asked is set without reset, the status tells the two endings apart:
// kFileNotFound means the program went on to load, kInputEndedStatus means the keys ran out at the
// prompt.
struct Top10Case {
  std::vector<std::string> arguments;
  std::vector<std::string> keys;
  int status;
  bool reset;   // the file holds the reset table afterwards
  bool asked;   // the prompt was shown
};

// The option counts only as the first argument and only when spelt exactly: capitals, a missing
// slash, a trailing space or second place all lead to a normal start. No data files are written
// here, so a normal start gets through the score table and then stops with kFileNotFound.
TEST(EntryTop10, Paths) {
  const Top10Case cases[] = {
      {{"/top10"}, {"K"}, 0, true, true},
      {{"/top10"}, {"k"}, 0, true, true},
      // The Left arrow's second code is 'K': it confirms, on purpose.
      {{"/top10", "more"}, {"Left"}, 0, true, true},
      {{"/top10"}, {"x", "Enter", "Esc", "Up", "K"}, 0, true, true},
      // 'E' goes on to load the played table; the missing palette then stops the start.
      {{"/top10"}, {"E"}, machine::kFileNotFound, false, true},
      {{"/top10"}, {"e"}, machine::kFileNotFound, false, true},
      {{"/top10"}, {"x"}, machine::kInputEndedStatus, false, true},
      {{"/TOP10"}, {"K"}, machine::kFileNotFound, false, false},
      {{"top10"}, {"K"}, machine::kFileNotFound, false, false},
      {{"/top10 "}, {"K"}, machine::kFileNotFound, false, false},
      {{"x", "/top10"}, {"K"}, machine::kFileNotFound, false, false},
  };
  for (const Top10Case& c : cases) {
    testing_support::TestMachine machine;
    const std::string label = c.arguments[0] + " " + c.keys[0];
    // The checksum has to be right. With a wrong one the 'E' cases would end at the table with
    // status 0 and never reach the missing palette.
    WriteFile("vaskaro.dat", PlayedFile(std::to_string(kPlayedSum)));
    const std::string played = ReadFile("vaskaro.dat");
    Start(c.arguments, c.keys);
    EXPECT_EXIT(RunProgramRecorded(), testing::ExitedWithCode(c.status), "") << label;
    EXPECT_EQ(ReadFile("vaskaro.dat"), c.reset ? kResetFile : played) << label;
    const End end = ReadEnd();
    EXPECT_EQ(end.mode, machine::kModeText80) << label;
    if (c.reset) {
      // The prompt alone, without the loading line, shows that a reset ends the program before the
      // table is loaded.
      EXPECT_EQ(end.screen, std::vector<std::string>{kPrompt}) << label << ": only the prompt";
    } else if (c.asked && c.status == machine::kFileNotFound) {
      EXPECT_EQ(end.screen.front(), kPrompt) << label;
      // at() throws if the second line is missing, which fails the test instead of reading past
      // the end.
      EXPECT_EQ(end.screen.at(1), kLoading) << label;
    } else if (c.asked) {
      EXPECT_EQ(end.screen, std::vector<std::string>{kPrompt}) << label;
    } else {
      EXPECT_EQ(end.screen.front(), kLoading) << label;
    }
  }
}

// The reset doesn't depend on an earlier table: with no file present it writes the same bytes as
// over an old one.
TEST_F(Entry, Top10ResetCreatesAMissingFile) {
  Start({"/top10"}, {"K"});
  EXPECT_EXIT(RunProgramRecorded(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile("vaskaro.dat"), kResetFile);
}

TEST_F(Entry, Top10ResetThatCannotBeWrittenStopsWithTheCode) {
  WriteFile("vaskaro.dat", PlayedFile(std::to_string(kPlayedSum)));
  Start({"/top10"}, {"K"});
  // The fault is injected inside the statement, so it is set in the child only. The injected code
  // must come back as the exit status, and the old table must survive the failed write.
  EXPECT_EXIT(
      {
        machine::InjectFileFault(machine::FileOp::Write, machine::kDiskWriteError);
        RunProgramRecorded();
      },
      testing::ExitedWithCode(machine::kDiskWriteError), "");
  EXPECT_EQ(ReadFile("vaskaro.dat"), PlayedFile(std::to_string(kPlayedSum)));
}

// screen is the complete console at the end, not a part of it, so an extra line fails the case
// too.
struct RefusedCase {
  const char* label;
  std::string file;
  std::vector<std::string> screen;
};

TEST(EntryLoad, UnusableTableEndsWithoutGraphicsAndWithoutSaving) {
  const RefusedCase cases[] = {
      {"mismatch", PlayedFile(std::to_string(kPlayedSum + 1)), {kLoading, "", kChecksum}},
      {"checksum not a number", PlayedFile("x"), {kLoading, "", kChecksum}},
      {"checksum missing", Lines({"9", "8", "7", "6", "5", "4", "3", "2", "1", "0"}), {kLoading, "", kChecksum}},
      {"score not a number", Lines({"9", "8", "seven"}),
       {kLoading, "", "Vaskaro.dat -filen rivi 3 ei ole luku !", kFarewell, "palaute@vaskaro.example.org", ""}},
      {"empty file", "", {kLoading, "", "Vaskaro.dat -filen rivi 1 ei ole luku !", kFarewell, "palaute@vaskaro.example.org", ""}},
      {"byte order mark", "\xEF\xBB\xBF" + kResetFile,
       {kLoading, "", "Vaskaro.dat -filen rivi 1 ei ole luku !", kFarewell, "palaute@vaskaro.example.org", ""}},
  };
  for (const RefusedCase& c : cases) {
    testing_support::TestMachine machine;
    WriteFile("vaskaro.dat", c.file);
    Start({}, {"Enter"});
    EXPECT_EXIT(RunProgramRecorded(), testing::ExitedWithCode(0), "") << c.label;
    const End end = ReadEnd();
    EXPECT_EQ(end.mode, machine::kModeText80) << c.label;
    EXPECT_EQ(end.screen, c.screen) << c.label;
    // The file must keep its exact bytes, so a table the player may want to repair by hand isn't
    // overwritten.
    EXPECT_EQ(ReadFile("vaskaro.dat"), c.file) << c.label;
    EXPECT_EQ(hosts::headless::ScriptedKeysLeft(), 1) << c.label << ": no key was read";
  }
}

struct QuitCase {
  const char* label;
  std::vector<std::string> keys;
  int status;
};

// LOPETA is the third menu item, hence two Downs. In the TOP 10 case Space opens the view, x
// closes it and Esc then leaves the menu. Running out of input changes the status only: the
// farewell and the save still happen.
TEST(EntryQuit, FadesOutSaysFarewellAndSaves) {
  const QuitCase cases[] = {
      {"Esc", {"Esc"}, 0},
      {"LOPETA", {"Down", "Down", "Enter"}, 0},
      {"TOP 10 then Esc", {"Down", "Space", "x", "Esc"}, 0},
      {"input ended", {"Down"}, machine::kInputEndedStatus},
      {"input ended in TOP 10", {"Down", "Enter"}, machine::kInputEndedStatus},
  };
  for (const QuitCase& c : cases) {
    testing_support::TestMachine machine;
    WriteDataFiles();
    // The file is written in a form the save doesn't produce: the checksum is $4C4, hexadecimal
    // for 1220, and a further line follows it. The comparison at the end expects 1220 and no
    // further line, so it passes only if the table really was loaded and written again.
    WriteFile("vaskaro.dat", PlayedFile("$" + [] {
                                char hex[8];
                                std::snprintf(hex, sizeof hex, "%X", kPlayedSum);
                                return std::string(hex);
                              }() + "\r\nlater line"));
    Start({}, c.keys);
    EXPECT_EXIT(RunProgramRecorded(), testing::ExitedWithCode(c.status), "") << c.label;
    const End end = ReadEnd();
    EXPECT_EQ(end.mode, machine::kModeText80) << c.label;
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    // The loading line is expected to be gone by now.
    EXPECT_EQ(end.screen, (std::vector<std::string>{kFarewell, "palaute@vaskaro.example.org", ""})) << c.label;
    EXPECT_EQ(ReadFile("vaskaro.dat"), PlayedFile(std::to_string(kPlayedSum))) << c.label;
  }
}

TEST_F(Entry, FailedSaveAtTheEndStopsWithTheCodeAndKeepsTheOldFile) {
  WriteDataFiles();
  // The leading space is accepted on loading but wouldn't be written by a save, so finding it
  // again afterwards proves that the old bytes were kept.
  const std::string old = PlayedFile(" " + std::to_string(kPlayedSum));
  WriteFile("vaskaro.dat", old);
  Start({}, {"Esc"});
  EXPECT_EXIT(
      {
        machine::InjectFileFault(machine::FileOp::Write, machine::kDiskWriteError);
        RunProgramRecorded();
      },
      testing::ExitedWithCode(machine::kDiskWriteError), "");
  EXPECT_EQ(ReadFile("vaskaro.dat"), old);
  // The save comes before the farewell lines, and a failed one ends the program at once.
  const End end = ReadEnd();
  ASSERT_EQ(end.screen.size(), 3u);
  EXPECT_EQ(end.screen[0], kLoading);
  EXPECT_NE(end.screen[1].find("101"), std::string::npos) << end.screen[1];
  EXPECT_EQ(end.screen[2], "File: vaskaro.dat");
}

// named is searched for within the error line, so the rest of that line may change without
// breaking the case.
struct StartFailure {
  const char* label;
  const char* removed;   // data file taken away, or nullptr
  std::uint32_t heap;    // heap size of the machine
  int status;
  const char* named;     // what the one line names
};

// The two heap cases share status 8 and differ in how far the start gets: 66000 bytes fail at the
// back buffer, 105440 bytes last until the first picture is read. Only the named text tells them
// apart.
TEST(EntryStart, GraphicsFailureLeavesGraphicsModeWithOneLine) {
  const StartFailure cases[] = {
      {"palette missing", "VASKARO.PAL", machine::kDefaultHeapSize, machine::kFileNotFound, "VASKARO.PAL"},
      {"first picture missing", "tolpi1.PCX", machine::kDefaultHeapSize, machine::kFileNotFound, "tolpi1.PCX"},
      {"third picture missing", "tolpi3.pcx", machine::kDefaultHeapSize, machine::kFileNotFound, "tolpi3.pcx"},
      {"no room for the back buffer", nullptr, 64000 + 2000, 8, "grafiikalle"},
      {"no room for reading a picture", nullptr, 64000 + 7440 + 32000 + 2000, 8, "tolpi1.PCX"},
  };
  for (const StartFailure& c : cases) {
    hosts::headless::HeadlessConfig config;
    // The heap size must be in the configuration before the machine is built from it.
    config.machine.heapSize = c.heap;
    testing_support::TestMachine machine(config);
    WriteDataFiles();
    // The full set is written first and one file then removed, so each of these cases has a single
    // cause of failure.
    if (c.removed != nullptr) std::filesystem::remove(c.removed);
    WriteFile("vaskaro.dat", kResetFile);
    Start({}, {"Esc"});
    EXPECT_EXIT(RunProgramRecorded(), testing::ExitedWithCode(c.status), "") << c.label;
    const End end = ReadEnd();
    EXPECT_EQ(end.mode, machine::kModeText80) << c.label;
    ASSERT_EQ(end.screen.size(), 2u) << c.label;
    EXPECT_EQ(end.screen[0], kLoading);
    EXPECT_NE(end.screen[1].find(c.named), std::string::npos) << c.label << ": " << end.screen[1];
    EXPECT_EQ(ReadFile("vaskaro.dat"), kResetFile) << c.label;
  }
}

}  // namespace

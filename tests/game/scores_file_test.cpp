// The high-score file: reading by the line rules, number parsing, checksum, saving.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "game/scores.h"
#include "machine/files.h"
#include "test_machine.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

using game::ScoreLoadResult;

// Ends each text with CR LF, the last one included, so an empty list gives an empty file.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// Ten scores, ten names and the checksum line: the sum of the first bytes of the 20 texts.
std::string ScoreFile(const std::vector<std::string>& scores, const std::vector<std::string>& names) {
  int sum = 0;
  std::vector<std::string> lines = scores;
  lines.insert(lines.end(), names.begin(), names.end());
  // The cast keeps codes above 127 positive: a text starting with \xff adds 255, not -1. An empty
  // text adds nothing. The checksum line is appended after the loop and so is not part of its own
  // sum.
  for (const std::string& line : lines) sum += line.empty() ? 0 : static_cast<unsigned char>(line[0]);
  lines.push_back(std::to_string(sum));
  return Lines(lines);
}

std::vector<std::string> Repeat(const std::string& text) { return std::vector<std::string>(10, text); }

// Written out in full instead of through ScoreFile, so it also checks that helper's rule: ten '0'
// (48) and ten 'N' (78) make 480 + 780 = 1260. The last line is six bytes with its CR LF, which is
// what the tests cut off to put another checksum there.
const std::string kResetFile = Lines({"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "Nivalux", "Nivalux",
                                      "Nivalux", "Nivalux", "Nivalux", "Nivalux", "Nivalux", "Nivalux", "Nivalux",
                                      "Nivalux", "1260"});

// Takes the list by value and returns the changed copy, so the shared lists stay as they are.
// Entries count from 1, as in the score table.
std::vector<std::string> With(std::vector<std::string> lines, int entry, const std::string& text) {
  lines[entry - 1] = text;
  return lines;
}

// One file and what loading it must give. After BadScoreLine just the text is compared, so value
// and name are fillers in those cases.
struct LoadCase {
  // Also the last part of the test's name, so it must be unique and made of letters and digits.
  const char* label;
  std::string bytes;
  ScoreLoadResult result;
  int entry;            // entry to look at afterwards (0: none)
  std::string text;     // its scoreText
  std::int16_t value;   // its scoreValue
  std::string name;     // its name
};

// The test library finds this by its name and prints the label in place of the file's bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

class ScoreLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(ScoreLoad, ReadsTheFileByItsLineRules) {
  testing_support::TestMachine machine;
  const LoadCase& c = GetParam();
  WriteFile("vaskaro.dat", c.bytes);
  game::ScoreTable table;
  EXPECT_EQ(game::LoadScoreTable(table), c.result);
  if (c.entry > 0) {
    EXPECT_EQ(table.scoreText[c.entry].View(), c.text);
    // A score line that does not parse ends the load at that entry: its text has been stored, but
    // its value and name are not to be relied on.
    if (c.result != ScoreLoadResult::BadScoreLine) {
      EXPECT_EQ(table.scoreValue[c.entry], c.value);
      EXPECT_EQ(table.name[c.entry].View(), c.name);
    }
  }
  EXPECT_EQ(ReadFile("vaskaro.dat"), c.bytes) << "loading never writes";
}

// The initials A to J add up to 695 and the first digits of kScores to 525, so a file made of both
// has the checksum 1220.
const std::vector<std::string> kNames = {"Aino", "Bertta", "Celsius", "Daavid", "Eemeli",
                                         "Faarao", "Gideon", "Heikki", "Iivari", "Jussi"};
const std::vector<std::string> kScores = {"90", "80", "70", "60", "50", "40", "30", "20", "10", "0"};
// Longer than the 255 characters a name can hold.
const std::string k300(300, 'x');

std::string LfOnly() {
  std::string s = Lines(Repeat("0"));
  std::string out;
  // Without the CRs no line ends, so the reader must take all ten zeros and their LFs as one text,
  // which is no number.
  for (char c : s) if (c != '\r') out += c;
  return out;
}

std::vector<std::string> SwappedNames() {
  std::vector<std::string> names = kNames;
  // Exchanging two names leaves the sum of first bytes unchanged, so the file still loads, with
  // "Jussi" beside the 90.
  std::swap(names[0], names[9]);
  return names;
}

// The checksum sees first bytes alone: "OtherDigitChanged" turns the second score into "00" and
// still loads. A number is cut to 16 bits, so 65537 becomes 1. Lines missing at the end read as
// empty, which is allowed for a name but not for a score or the checksum. The rest of an overlong
// name is skipped, so the line after it is read whole. With a wrong sum the table is still filled,
// and the result tells the caller.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreLoad,
    testing::Values(
        LoadCase{"Reset", kResetFile, ScoreLoadResult::Loaded, 10, "0", 0, "Nivalux"},
        LoadCase{"Ordinary", ScoreFile(kScores, kNames), ScoreLoadResult::Loaded, 3, "70", 70, "Celsius"},
        LoadCase{"LeadingBlank", ScoreFile(With(kScores, 1, " 42"), kNames), ScoreLoadResult::Loaded, 1, " 42", 42, "Aino"},
        LoadCase{"PlusSign", ScoreFile(With(kScores, 2, "+42"), kNames), ScoreLoadResult::Loaded, 2, "+42", 42, "Bertta"},
        LoadCase{"Hexadecimal", ScoreFile(With(kScores, 2, "$2A"), kNames), ScoreLoadResult::Loaded, 2, "$2A", 42, "Bertta"},
        LoadCase{"Negative", ScoreFile(With(kScores, 10, "-5"), kNames), ScoreLoadResult::Loaded, 10, "-5", -5, "Jussi"},
        LoadCase{"Above16Bits", ScoreFile(With(kScores, 1, "65537"), kNames), ScoreLoadResult::Loaded, 1, "65537", 1, "Aino"},
        LoadCase{"TrailingBlank", ScoreFile(With(kScores, 4, "42 "), kNames), ScoreLoadResult::BadScoreLine, 4, "42 ", 0, ""},
        LoadCase{"InnerBlank", ScoreFile(With(kScores, 4, "4 2"), kNames), ScoreLoadResult::BadScoreLine, 4, "4 2", 0, ""},
        LoadCase{"OutOfRange", ScoreFile(With(kScores, 5, "2147483648"), kNames), ScoreLoadResult::BadScoreLine, 5, "2147483648", 0, ""},
        LoadCase{"HexTooLong", ScoreFile(With(kScores, 5, "$123456789"), kNames), ScoreLoadResult::BadScoreLine, 5, "$123456789", 0, ""},
        LoadCase{"EmptyScore", ScoreFile(With(kScores, 6, ""), kNames), ScoreLoadResult::BadScoreLine, 6, "", 0, ""},
        LoadCase{"Short", Lines({"1", "2", "3"}), ScoreLoadResult::BadScoreLine, 4, "", 0, ""},
        LoadCase{"EmptyFile", "", ScoreLoadResult::BadScoreLine, 1, "", 0, ""},
        LoadCase{"ScoresOnly", Lines(Repeat("0")), ScoreLoadResult::BadChecksumLine, 0, "", 0, ""},
        LoadCase{"LfOnly", LfOnly(), ScoreLoadResult::BadScoreLine, 1, "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n", 0, ""},
        LoadCase{"LongName", ScoreFile(kScores, With(kNames, 1, k300)), ScoreLoadResult::Loaded, 1, "90", 90, k300.substr(0, 255)},
        LoadCase{"LineAfterLongName", ScoreFile(kScores, With(kNames, 1, k300)), ScoreLoadResult::Loaded, 2, "80", 80, "Bertta"},
        LoadCase{"CtrlZInName", ScoreFile(kScores, With(kNames, 3, "Ce\x1alsius")), ScoreLoadResult::BadChecksumLine, 0, "", 0, ""},
        LoadCase{"WrongChecksum", Lines({"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "Nivalux", "Nivalux", "Nivalux",
                                         "Nivalux", "Nivalux", "Nivalux", "Nivalux", "Nivalux", "Nivalux", "Nivalux", "1261"}),
                 ScoreLoadResult::ChecksumMismatch, 1, "0", 0, "Nivalux"},
        LoadCase{"ChecksumNotANumber", kResetFile.substr(0, kResetFile.size() - 6) + "12x0\r\n",
                 ScoreLoadResult::BadChecksumLine, 0, "", 0, ""},
        LoadCase{"ChecksumBlankAndHex", kResetFile.substr(0, kResetFile.size() - 6) + " $4EC\r\n",
                 ScoreLoadResult::Loaded, 0, "", 0, ""},
        LoadCase{"LinesAfterChecksum", kResetFile + "junk\r\nmore\r\n", ScoreLoadResult::Loaded, 1, "0", 0, "Nivalux"},
        LoadCase{"OtherDigitChanged", kResetFile.substr(0, 3) + "0" + kResetFile.substr(3), ScoreLoadResult::Loaded, 2, "00", 0, "Nivalux"},
        LoadCase{"NamesExchanged", ScoreFile(kScores, SwappedNames()), ScoreLoadResult::Loaded, 1, "90", 90, "Jussi"},
        LoadCase{"ZeroByteInName", ScoreFile(kScores, With(kNames, 7, std::string("G\0d", 3))), ScoreLoadResult::Loaded, 7, "30", 30, std::string("G\0d", 3)},
        LoadCase{"EmptyName", ScoreFile(kScores, With(kNames, 8, "")), ScoreLoadResult::Loaded, 8, "20", 20, ""}),
    [](const testing::TestParamInfo<LoadCase>& p) { return std::string(p.param.label); });

TEST(ScoreLoad, CtrlZEndsTheNameAndEveryLaterLine) {
  testing_support::TestMachine machine;
  // The byte \x1a is Ctrl-Z, taken as the end of the text. The checksum line after it is never
  // reached, so it reads as empty and the load fails there, with the names before it already in
  // the table.
  WriteFile("vaskaro.dat", ScoreFile(kScores, With(kNames, 3, "Ce\x1alsius")));
  game::ScoreTable table;
  ASSERT_EQ(game::LoadScoreTable(table), ScoreLoadResult::BadChecksumLine);
  EXPECT_EQ(table.name[2].View(), "Bertta");
  EXPECT_EQ(table.name[3].View(), "Ce");
  for (int i = 4; i <= 10; ++i) EXPECT_TRUE(table.name[i].Empty()) << i;
  EXPECT_TRUE(table.checksumText.Empty());
}

// An empty value means that the text must be refused.
struct ParseCase {
  const char* text;
  std::optional<std::int16_t> value;
};

// The number is read with a 32-bit range and its low 16 bits are kept: 32768 gives -32768 and
// -32769 gives 32767. Hexadecimal may use all 32 bits, so $FFFFFFFF gives -1, while decimal stops
// at 2147483647, with a minus sign too. Blanks may come before the sign and nowhere else, and a
// tab is not a blank.
TEST(ParseScoreNumber, ReadsBlanksSignDecimalAndHexadecimal) {
  const ParseCase cases[] = {
      {"0", 0},           {"42", 42},          {" 42", 42},         {"   -7", -7},      {"+42", 42},
      {"-0", 0},          {"000042", 42},      {"$2A", 42},         {"$2a", 42},       {"-$10", -16},
      {"+$10", 16},       {"$FFFF", -1},       {"32767", 32767},    {"32768", -32768}, {"65535", -1},
      {"65536", 0},       {"65537", 1},        {"-32769", 32767},   {"2147483647", -1}, {"-2147483647", 1},
      {"$FFFFFFFF", -1},  {"$0000000FF", 255}, {"$7FFF", 32767},
      {"", std::nullopt},          {"   ", std::nullopt},        {"+", std::nullopt},
      {"-", std::nullopt},         {"$", std::nullopt},          {"-$", std::nullopt},
      {"42 ", std::nullopt},       {"4 2", std::nullopt},        {"+ 42", std::nullopt},
      {"- 1", std::nullopt},       {"$ 2A", std::nullopt},       {"0x2A", std::nullopt},
      {"2A", std::nullopt},        {"--1", std::nullopt},        {"+-1", std::nullopt},
      {"$G", std::nullopt},        {"\t42", std::nullopt},       {"1e3", std::nullopt},
      {"2147483648", std::nullopt}, {"-2147483648", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"$100000000", std::nullopt}, {"$2A ", std::nullopt},       {"42\n", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(game::ParseScoreNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ScoreChecksum, SumsTheFirstCodesOfTheTwentyTexts) {
  game::ScoreTable table;
  game::ResetScoreTable(table);
  EXPECT_EQ(game::ScoreChecksum(table), 1260);
  // The literal is in two parts because the digits 99 would otherwise be read as more of the \xff
  // escape.
  table.scoreText[4] = "\xff" "99";
  table.name[9] = "";  // an empty text adds nothing
  // The 255 takes the place of a '0' (48), and the emptied name loses its 'N' (78), which leaves
  // 1389.
  EXPECT_EQ(game::ScoreChecksum(table), 1260 - 48 + 255 - 78);
}

TEST(ScoreSave, ResetTableIsWrittenByteForByte) {
  testing_support::TestMachine machine;
  // The file starts with other scores, so the comparison shows that a reset replaces them and is
  // not merged with them.
  WriteFile("vaskaro.dat", ScoreFile(kScores, kNames));
  game::ScoreTable table;
  game::ResetScoreTable(table);
  game::SaveScoreTable(table);
  EXPECT_EQ(ReadFile("vaskaro.dat"), kResetFile);
  // The save also stores the checksum it wrote in the table.
  EXPECT_EQ(table.checksumText.View(), "1260");
  EXPECT_EQ(game::LoadScoreTable(table), ScoreLoadResult::Loaded);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(table.name[i].View(), "Nivalux");
}

TEST(ScoreSave, LoadThenSaveKeepsEveryByteOfTheTwentyLines) {
  testing_support::TestMachine machine;
  // The texts must go back as they were read, not rebuilt from their values: "0007" would
  // otherwise return as "7" and "65537" as "1". The names add a lone LF, a zero byte, an empty
  // text, blanks, codes above 127 and the full 255 characters.
  const std::vector<std::string> scores = {" 42", "+7", "$10", "0007", "-1", "65537", "3", "2", "1", "0"};
  const std::vector<std::string> names = {"a\nb", std::string("\0x", 2), "", "\x84\x94", "\x1b\t",
                                          "  ", "\xff", "Nivalux", "x", std::string(255, 'n')};
  const std::string file = ScoreFile(scores, names);
  WriteFile("vaskaro.dat", file);
  game::ScoreTable table;
  ASSERT_EQ(game::LoadScoreTable(table), ScoreLoadResult::Loaded);
  game::SaveScoreTable(table);
  EXPECT_EQ(ReadFile("vaskaro.dat"), file);
  game::ScoreTable again;
  EXPECT_EQ(game::LoadScoreTable(again), ScoreLoadResult::Loaded);
}

TEST(ScoreSave, ChecksumIsWrittenFreshAndLaterLinesAreDropped) {
  testing_support::TestMachine machine;
  // $4EC is 1260, so the load accepts it. The save then writes the sum in decimal and ends the
  // file there.
  WriteFile("vaskaro.dat", kResetFile.substr(0, kResetFile.size() - 6) + "$4EC\r\nextra\r\n");
  game::ScoreTable table;
  ASSERT_EQ(game::LoadScoreTable(table), ScoreLoadResult::Loaded);
  game::SaveScoreTable(table);
  EXPECT_EQ(ReadFile("vaskaro.dat"), kResetFile);
}

// A file operation that fails and the code the program must then exit with.
struct SaveFault {
  machine::FileOp op;
  int code;
};

TEST(ScoreSaveDeathTest, FailedOperationStopsWithItsCodeAndKeepsTheOldFile) {
  const SaveFault faults[] = {{machine::FileOp::Create, machine::kAccessDenied},
                              {machine::FileOp::Write, machine::kDiskWriteError},
                              {machine::FileOp::Close, machine::kDiskWriteError}};
  for (const SaveFault& f : faults) {
    testing_support::TestMachine machine;
    const std::string old = ScoreFile(kScores, kNames);
    WriteFile("vaskaro.dat", old);
    game::ScoreTable table;
    // The table differs from the file, so a save that had got through in part would show in the
    // comparison below.
    game::ResetScoreTable(table);
    // The block runs in a child process. The fault is set inside it and ends with it, while the
    // files on disk are shared, so the test can look afterwards at what the child left.
    EXPECT_EXIT(
        {
          machine::InjectFileFault(f.op, f.code);
          game::SaveScoreTable(table);
        },
        testing::ExitedWithCode(f.code), "");
    // The old bytes survive even a failure while writing or closing, so the new table must not be
    // written over the old file in place.
    EXPECT_EQ(ReadFile("vaskaro.dat"), old);
  }
}

TEST(ScoreLoadDeathTest, FailedReadStopsWithItsCode) {
  testing_support::TestMachine machine;
  WriteFile("vaskaro.dat", kResetFile);
  game::ScoreTable table;
  EXPECT_EXIT(
      {
        machine::InjectFileFault(machine::FileOp::Read, machine::kDiskReadError);
        game::LoadScoreTable(table);
      },
      testing::ExitedWithCode(machine::kDiskReadError), "");
  // The earlier fault ended with its child process, so this second exit comes from the missing
  // file alone.
  std::remove("vaskaro.dat");
  EXPECT_EXIT(game::LoadScoreTable(table), testing::ExitedWithCode(machine::kFileNotFound), "");
}

// Two copies of the program with the same file: each saves after its entries; neither wipes
// the other's, whatever order their saves come in.
TEST(ScoreSave, AnotherCopysSaveIsMergedWithThisCopysNewEntries) {
  testing_support::TestMachine machine;
  WriteFile("vaskaro.dat", ScoreFile(kScores, kNames));
  // Two tables loaded from the same file stand for the two copies; each knows nothing of the
  // other's entries until it saves.
  game::ScoreTable first;
  game::ScoreTable second;
  ASSERT_EQ(game::LoadScoreTable(first), ScoreLoadResult::Loaded);
  ASSERT_EQ(game::LoadScoreTable(second), ScoreLoadResult::Loaded);
  // InsertScore changes the table in memory, and the entry is also listed in unsaved, from which a
  // save takes what it adds to the file's table.
  const auto enter = [](game::ScoreTable& table, std::int16_t score, const char* name) {
    game::InsertScore(table, score, name);
    table.unsaved.push_back({score, name});
  };
  enter(first, 75, "One");
  game::SaveScoreTable(first);
  enter(second, 55, "Two");
  enter(second, 85, "Three");
  enter(second, 5, "Four");  // qualifies here, but not once the others are in
  // The file already holds "One" at 75. Adding 55 and 85 pushes out the 10 and the 20, and the 5
  // then finds no place below 30.
  game::SaveScoreTable(second);
  game::SaveScoreTable(first);  // the end save: nothing new, the file's table is taken
  std::vector<std::string> scores = {"90", "85", "80", "75", "70", "60", "55", "50", "40", "30"};
  std::vector<std::string> names = {"Aino", "Three", "Bertta", "One", "Celsius", "Daavid", "Two", "Eemeli",
                                    kNames[5], kNames[6]};
  EXPECT_EQ(ReadFile("vaskaro.dat"), ScoreFile(scores, names));
  // Both tables end up equal to the file, including entries the other copy made, with nothing left
  // to save.
  for (const game::ScoreTable* table : {&first, &second}) {
    for (int i = 1; i <= 10; ++i) {
      EXPECT_EQ(table->name[i].View(), names[i - 1]) << i;
      EXPECT_EQ(table->scoreText[i].View(), scores[i - 1]) << i;
    }
    EXPECT_TRUE(table->unsaved.empty());
  }
  // A reset is written as it is, over whatever the file holds.
  game::ResetScoreTable(first);
  game::SaveScoreTable(first);
  EXPECT_EQ(ReadFile("vaskaro.dat"), kResetFile);
}

// Enters a score as the program does after a game: into the table in memory and into the list the
// next save works from.
void Enter(game::ScoreTable& table, std::int16_t score, const char* name) {
  game::InsertScore(table, score, name);
  table.unsaved.push_back({score, name});
}

// Another copy left the file damaged: never written over, and the entry waits for a save that
// finds a table again.
TEST(ScoreSave, AFileAnotherCopyLeftDamagedIsNotWrittenOverAndTheEntryWaits) {
  std::vector<std::string> lines = kScores;
  lines.insert(lines.end(), kNames.begin(), kNames.end());
  // The list is copied on each call, so one checksum does not pile up on the last.
  const auto withChecksum = [&lines](const std::string& checksum) {
    std::vector<std::string> all = lines;
    all.push_back(checksum);
    return Lines(all);
  };
  // Shows that 1220 is the right sum, so the two variants made with this helper below are wrong in
  // the checksum line alone.
  ASSERT_EQ(withChecksum("1220"), ScoreFile(kScores, kNames));
  const std::string damages[] = {ScoreFile(With(kScores, 3, "x"), kNames),  // a score line
                                 withChecksum("12x0"),                      // the checksum line
                                 withChecksum("1221")};                     // the checksum
  for (const std::string& damaged : damages) {
    SCOPED_TRACE(damaged);
    testing_support::TestMachine machine;
    WriteFile("vaskaro.dat", ScoreFile(kScores, kNames));
    game::ScoreTable table;
    ASSERT_EQ(game::LoadScoreTable(table), ScoreLoadResult::Loaded);
    // The damage comes after a good load, so the save is the first to meet it, when it reads the
    // file again to merge.
    WriteFile("vaskaro.dat", damaged);
    Enter(table, 99, "Me");
    game::SaveScoreTable(table);
    EXPECT_EQ(table.held, game::SaveHeld::Damaged);
    EXPECT_EQ(ReadFile("vaskaro.dat"), damaged);
    // The entry must stay listed, or the later save would have nothing to add.
    EXPECT_EQ(table.unsaved.size(), 1u);
    // Mended by the other copy (a reset of its own): the entry goes into that table.
    WriteFile("vaskaro.dat", kResetFile);
    game::SaveScoreTable(table);
    EXPECT_EQ(table.held, game::SaveHeld::No);
    // The expected file is the reset table with "Me" added. None of the scores this copy had
    // loaded come back, because the file's table is the one that counts.
    std::vector<std::string> names = Repeat("Nivalux");
    names[0] = "Me";
    EXPECT_EQ(ReadFile("vaskaro.dat"), ScoreFile(With(Repeat("0"), 1, "99"), names));
    EXPECT_TRUE(table.unsaved.empty());
  }
}

// Another program holds the table's lock, as a copy frozen in its save would.
class LockHolder {
 public:
  // The lock belongs to this open file and not to the process, so it also blocks a save made by
  // the same process through its own opening of the file. The file must exist already, as this
  // open does not create it.
  LockHolder() : fd_(::open(game::kScoreFileName, O_RDONLY)) { EXPECT_EQ(::flock(fd_, LOCK_EX), 0); }
  ~LockHolder() { Release(); }
  // A copy would close the same descriptor a second time.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // Closing the one descriptor drops the lock. The -1 makes a second call do nothing, so the
  // destructor may follow an early release.
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST(ScoreSave, ASaveWaitsForALockHeldTwoSeconds) {
  testing_support::TestMachine machine;
  WriteFile("vaskaro.dat", kResetFile);
  game::ScoreTable table;
  ASSERT_EQ(game::LoadScoreTable(table), ScoreLoadResult::Loaded);
  Enter(table, 7, "Me");
  // Taken after the load and declared before the thread, which uses it by reference and is joined
  // before it goes.
  LockHolder holder;
  std::thread release([&holder] {
    // This is real time, not machine time, so the test takes two seconds, and the save has to be
    // patient for longer than that.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    holder.Release();
  });
  game::SaveScoreTable(table);
  release.join();
  EXPECT_EQ(table.held, game::SaveHeld::No);
  std::vector<std::string> names = Repeat("Nivalux");
  names[0] = "Me";
  EXPECT_EQ(ReadFile("vaskaro.dat"), ScoreFile(With(Repeat("0"), 1, "7"), names));
}

// kScores and kNames after the entries 75 "One" and 55 "Two".
std::string WithOneAndTwo() {
  // The two new entries push out the 10 and the 0, with "Iivari" and "Jussi".
  return ScoreFile({"90", "80", "75", "70", "60", "55", "50", "40", "30", "20"},
                   {"Aino", "Bertta", "One", "Celsius", "Daavid", "Two", "Eemeli", "Faarao", "Gideon", "Heikki"});
}

TEST(ScoreSave, ALockHeldForTheWholeWaitKeepsTheEntriesForTheNextSave) {
  testing_support::TestMachine machine;
  WriteFile("vaskaro.dat", ScoreFile(kScores, kNames));
  game::ScoreTable table;
  ASSERT_EQ(game::LoadScoreTable(table), ScoreLoadResult::Loaded);
  Enter(table, 75, "One");
  {
    // The inner block ends the lock before the second save, which then finds the file free.
    LockHolder holder;
    game::SaveScoreTable(table);
  }
  EXPECT_EQ(table.held, game::SaveHeld::Locked);
  // The save gave up without touching the file.
  EXPECT_EQ(ReadFile("vaskaro.dat"), ScoreFile(kScores, kNames));
  EXPECT_EQ(table.name[3].View(), "One") << "the table in memory has the entry";
  Enter(table, 55, "Two");
  game::SaveScoreTable(table);
  EXPECT_EQ(table.held, game::SaveHeld::No);
  // The one save writes both entries, the one that had to wait and the new one.
  EXPECT_EQ(ReadFile("vaskaro.dat"), WithOneAndTwo());
}

// The end comes with the lock still held: the entries go into a new file beside the table,
// which the next start merges and removes.
TEST(KeptEntries, TheEndKeepsTheEntriesBesideTheTableAndTheNextStartMergesThem) {
  testing_support::TestMachine machine;
  WriteFile("vaskaro.dat", ScoreFile(kScores, kNames));
  game::ScoreTable table;
  ASSERT_EQ(game::LoadScoreTable(table), ScoreLoadResult::Loaded);
  Enter(table, 75, "One");
  Enter(table, 55, "Two");
  {
    LockHolder holder;
    game::SaveScoreTable(table);
    ASSERT_EQ(table.held, game::SaveHeld::Locked);
    // Number 1 is taken, so the entries must go under the next free number.
    WriteFile("vaskaro.dat.unsaved.1", "an earlier copy's");
    EXPECT_EQ(game::KeepUnsavedEntries(table), "vaskaro.dat.unsaved.2");
  }
  // The sum: '2' (50) + "75" (108) + "One" (290) + "55" (106) + "Two" (314).
  EXPECT_EQ(ReadFile("vaskaro.dat.unsaved.2"), Lines({"VASKARO UNSAVED 1", "2", "75", "One", "55", "Two", "868"}));
  EXPECT_EQ(ReadFile("vaskaro.dat.unsaved.1"), "an earlier copy's") << "never replaced";
  EXPECT_EQ(ReadFile("vaskaro.dat"), ScoreFile(kScores, kNames));
  // Its text is not in this form, so the merge would otherwise put it aside and the list below
  // would not be empty.
  std::remove("vaskaro.dat.unsaved.1");

  game::ScoreTable next;
  ASSERT_EQ(game::LoadScoreTable(next), ScoreLoadResult::Loaded);
  // The result names the files that were put aside; empty means that each kept file was whole.
  EXPECT_TRUE(game::MergeKeptEntries(next).empty());
  EXPECT_EQ(ReadFile("vaskaro.dat"), WithOneAndTwo());
  EXPECT_EQ(next.name[3].View(), "One");
  // The prefix covers kept files, those being merged and damaged ones, so nothing may be left
  // beside the table.
  EXPECT_EQ(machine::ListFiles("vaskaro.dat."), std::vector<std::string>{});
  // Nothing kept: a start writes nothing.
  WriteFile("vaskaro.dat", kResetFile);
  ASSERT_EQ(game::LoadScoreTable(next), ScoreLoadResult::Loaded);
  EXPECT_TRUE(game::MergeKeptEntries(next).empty());
  EXPECT_EQ(ReadFile("vaskaro.dat"), kResetFile);
}

// Files of unsaved entries from the copies, as the end writes them.
void Keep(const std::vector<game::NewEntry>& entries) {
  // A table with nothing but its unsaved list filled is enough, as that list is what goes into the
  // file. An empty name back would mean that nothing was kept.
  game::ScoreTable copy;
  copy.unsaved = entries;
  EXPECT_FALSE(game::KeepUnsavedEntries(copy).empty());
}

std::string Edited(std::string bytes, const std::string& from, const std::string& to) {
  // Changes the first place where the text occurs. The text must be there: a failed find makes
  // replace throw.
  return bytes.replace(bytes.find(from), from.size(), to);
}

TEST(KeptEntries, WholeFilesAreMergedInOrderAndDamagedOnesPutAsideUnchanged) {
  // The sum: '1' (49) + "65" (107) + "Oona" (397).
  const std::string whole = Lines({"VASKARO UNSAVED 1", "1", "65", "Oona", "553"});
  // Where a change would upset the sum, the last two edits correct it, so that just the fault
  // named is left: a count of 2 adds one, and the extra '0' adds 48, which makes 601.
  const std::string damages[] = {
      Edited(whole, "65", "66"),                                   // a changed digit
      Edited(whole, "553\r\n", ""),                                // cut short
      Edited(whole, "UNSAVED 1", "UNSAVED 2"),                     // another form
      Edited(Edited(whole, "\r\n1\r\n", "\r\n2\r\n"), "553", "554"),   // fewer entries than it says
      Edited(Edited(whole, "65", "065"), "553", "601"),            // a score not as written
      "",
  };
  for (const std::string& damaged : damages) {
    testing_support::TestMachine machine;
    WriteFile("vaskaro.dat", ScoreFile(kScores, kNames));
    // The three kept files get the numbers 1, 2 and 3, with the damaged one in the middle, so the
    // merge has to go on past it.
    Keep({{85, "First"}, {45, "Second"}});
    WriteFile("vaskaro.dat.unsaved.2", damaged);
    Keep({{85, "Third"}});
    WriteFile("vaskaro.dat.unsaved.x", "not one of them");
    WriteFile("vaskaro.dat.damaged.1", "put aside before");
    game::ScoreTable table;
    ASSERT_EQ(game::LoadScoreTable(table), ScoreLoadResult::Loaded);
    const std::vector<game::PutAside> aside = game::MergeKeptEntries(table);
    ASSERT_EQ(aside.size(), 1u) << damaged;
    EXPECT_EQ(aside[0].file, "vaskaro.dat.unsaved.2");
    // Damaged number 1 exists already, so the file is put aside as number 2 and the older one
    // stays.
    EXPECT_EQ(aside[0].asideAs, "vaskaro.dat.damaged.2");
    EXPECT_EQ(ReadFile("vaskaro.dat.damaged.2"), damaged);
    EXPECT_EQ(ReadFile("vaskaro.dat.damaged.1"), "put aside before");
    // Equal scores stand in the order they were entered: "First" from file 1 comes before "Third"
    // from file 3. Three new entries push out 20, 10 and 0.
    EXPECT_EQ(ReadFile("vaskaro.dat"),
              ScoreFile({"90", "85", "85", "80", "70", "60", "50", "45", "40", "30"},
                        {"Aino", "First", "Third", "Bertta", "Celsius", "Daavid", "Eemeli", "Second", "Faarao", "Gideon"}));
    // A name that does not end in a number is not a kept file and is left where it was.
    EXPECT_EQ(machine::ListFiles("vaskaro.dat.unsaved."), std::vector<std::string>{"vaskaro.dat.unsaved.x"});
  }
}

// A merge cut short after its kept files were named for it: merged once, whether the save of
// the table landed before the end or not.
TEST(KeptEntriesDeathTest, AMergeCutShortIsMergedOnce) {
  std::vector<std::string> names = kNames;
  // "Me" with 99 goes to the top and the tenth name drops off, as in a merge.
  names.insert(names.begin(), "Me");
  names.pop_back();
  const std::string merged = ScoreFile({"99", "90", "80", "70", "60", "50", "40", "30", "20", "10"}, names);
  for (const bool landed : {false, true}) {
    testing_support::TestMachine machine;
    WriteFile("vaskaro.dat", ScoreFile(kScores, kNames));
    Keep({{99, "Me"}});
    game::ScoreTable table;
    ASSERT_EQ(game::LoadScoreTable(table), ScoreLoadResult::Loaded);
    EXPECT_EXIT(
        {
          machine::InjectFileFault(machine::FileOp::Create, machine::kDiskWriteError);
          game::MergeKeptEntries(table);
        },
        testing::ExitedWithCode(machine::kDiskWriteError), "");
    const std::vector<std::string> left = machine::ListFiles("vaskaro.dat.unsaved.");
    ASSERT_EQ(left.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this tests for the
    // prefix. What follows it may vary.
    EXPECT_EQ(left[0].rfind("vaskaro.dat.unsaved.1.merging-", 0), 0u) << left[0];
    EXPECT_EQ(ReadFile("vaskaro.dat"), ScoreFile(kScores, kNames));
    // The renamed kept file is the same in both rounds and the table alone differs, so the next
    // merge must find from the table whether the entry is in already.
    if (landed) WriteFile("vaskaro.dat", merged);  // as if the table's rename had been made
    ASSERT_EQ(game::LoadScoreTable(table), ScoreLoadResult::Loaded);
    EXPECT_TRUE(game::MergeKeptEntries(table).empty());
    // Both rounds must end in the same file: "Me" appears once, neither lost nor doubled.
    EXPECT_EQ(ReadFile("vaskaro.dat"), merged) << (landed ? "landed" : "not landed");
    EXPECT_TRUE(machine::ListFiles("vaskaro.dat.unsaved.").empty());
  }
}

}  // namespace

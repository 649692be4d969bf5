// The end of a session in the window: whose end it is, the report, the log file.
#include "hosts/sdl/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace hosts::sdl::report {
namespace {

// Checks what happens when a session ends: whether the window may close at once, what the report
// says and how it reaches the log. PlayersEnd sorts the ends, ReportText turns the text screen
// into UTF-8 lines, LogPath picks the file from the environment, and AppendToLog writes there. The
// log tests run in a temporary directory of their own, on real files, links and FIFOs.
TEST(Report, TheWindowClosesAtOnceOnlyForThePlayersEnd) {
  struct Case {
    const char* what;
    // In these rows a true second member makes it the player's end even with status 101. Without
    // it the status must be 0, and either the third member true or the fourth false.
    End end;
    bool players;
  } const cases[] = {
      {"the menu's quit", {0, false, true, true}, true},
      {"the window closed", {0, true, true, true}, true},
      {"a signal at the /top10 question", {0, true, false, true}, true},
      {"/top10 answered K: nothing written after the key", {0, false, false, false}, true},
      {"a save that failed after the close button", {101, true, true, true}, true},
      {"a score line that is not a number", {0, false, false, true}, false},
      {"a checksum that does not match, after /top10 answered E", {0, false, false, true}, false},
      {"a missing picture", {2, false, true, true}, false},
      {"a missing score file", {2, false, false, true}, false},
      {"/top10 answered K, the save refused", {5, false, false, true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PlayersEnd(c.end), c.players) << c.what;
}

// The bytes of the lines are taken as CP437 codes, not UTF-8. A line must not be longer than
// kTextColumns, or it runs on into the next row.
machine::TextScreen ScreenOf(const std::vector<std::string>& lines) {
  machine::TextScreen s;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    for (std::size_t c = 0; c < lines[r].size(); ++c) {
      s.cells[r * machine::kTextColumns + c].character = static_cast<std::uint8_t>(lines[r][c]);
    }
  }
  // The cursor stands in the row below the last line, so the report covers all the given lines.
  s.cursorRow = static_cast<int>(lines.size());
  return s;
}

// Six lines go in and four come out: blank rows at the end are dropped, while the blank second row
// stays. Byte 0x84 becomes the two bytes of a UTF-8 a-umlaut.
TEST(Report, IsTheTextScreenDownToTheCursorInUtf8) {
  const machine::TextScreen s = ScreenOf({"Loading hiscrores...", "", "Vaskaro.dat -filen rivi 3 ei ole luku !",
                                          "Antakaa palautetta t\x84st\x84 pelist\x84 osoitteeseen:", "", ""});
  EXPECT_EQ(ReportText(s, 0, "vaskaro: "),
            "vaskaro: the game ended with status 0; its text screen:\n"
            "vaskaro: | Loading hiscrores...\n"
            "vaskaro: | \n"
            "vaskaro: | Vaskaro.dat -filen rivi 3 ei ole luku !\n"
            "vaskaro: | Antakaa palautetta t\xc3\xa4st\xc3\xa4 pelist\xc3\xa4 osoitteeseen:\n");
  EXPECT_EQ(ReportText(ScreenOf({}), 1, ""), "the game ended with status 1; its text screen was empty\n");
}

Environment Table(const std::map<std::string, std::string>& vars) {
  // The map is captured by value, so the returned pointers stay valid as long as the callable
  // lives, even when it was built from a temporary map.
  return [vars](const char* name) -> const char* {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// A relative XDG_STATE_HOME is passed over in favour of HOME, and with neither set the path is
// empty.
TEST(Report, TheLogLivesBesideTheRememberedWindow) {
  EXPECT_EQ(LogPath(Table({{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}})), "/s/vaskaro/vaskaro.log");
  EXPECT_EQ(LogPath(Table({{"XDG_STATE_HOME", "relative"}, {"HOME", "/h"}})), "/h/.local/state/vaskaro/vaskaro.log");
  EXPECT_EQ(LogPath(Table({})), "");
}

class Log : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array.
    char pattern[] = "/tmp/vaskaro-log-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // The two directories in between do not exist yet, so a successful first append shows that
    // AppendToLog makes them.
    path_ = (dir_ / "state" / "vaskaro" / "vaskaro.log").string();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
  std::string path_;
  std::string problem_;
};

TEST_F(Log, AddsEachReportUnderItsTimeInAFileOfTheUsersOwn) {
  ASSERT_TRUE(AppendToLog(path_, "2026-12-24 20:15:00", "first\n| a\n", problem_)) << problem_;
  ASSERT_TRUE(AppendToLog(path_, "2026-12-24 20:16:00", "second\n", problem_)) << problem_;
  EXPECT_EQ(Read(path_), "2026-12-24 20:15:00 first\n| a\n2026-12-24 20:16:00 second\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Log, AFullLogMakesWayForANewOne) {
  // The first report is already over the limit yet goes in whole; it is the next append that moves
  // the full log aside.
  ASSERT_TRUE(AppendToLog(path_, "t1", std::string(kLogLimit, 'x') + "\n", problem_)) << problem_;
  ASSERT_TRUE(AppendToLog(path_, "t2", "new\n", problem_)) << problem_;
  EXPECT_EQ(Read(path_), "t2 new\n");
  // The extra 4 bytes are "t1", the space after it and the newline.
  EXPECT_EQ(Read(path_ + ".old").size(), kLogLimit + 4);
}

TEST_F(Log, WritesNothingThroughALinkOrIntoAFifo) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  const std::filesystem::path target = dir_ / "elsewhere";
  std::ofstream(target) << "keep\n";
  std::filesystem::create_symlink(target, path_);
  EXPECT_FALSE(AppendToLog(path_, "t", "report\n", problem_));
  EXPECT_NE(problem_.find(path_), std::string::npos) << problem_;
  EXPECT_EQ(Read(target), "keep\n");
  // Removes the link and not its target, which frees the name for the FIFO.
  std::filesystem::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // Opening a FIFO for writing normally waits for a reader, so a blocking open would hang here
  // instead of failing.
  EXPECT_FALSE(AppendToLog(path_, "t", "report\n", problem_)) << "no reader: refused at once, not waited for";
}

}  // namespace
}  // namespace hosts::sdl::report

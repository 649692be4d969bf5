// The settings file, the environment over it, and the remembered window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "hosts/sdl/settings.h"

namespace hosts::sdl {
namespace {

// Every test of this program that starts the host keeps its settings file and window state
// in a directory of its own, never in the user's.
class XdgDirectories : public ::testing::Environment {
 public:
  // googletest calls this once before the first test. The variables hold for the whole process, so
  // tests that read the real environment see them as well.
  void SetUp() override {
    char pattern[] = "/tmp/vaskaro-xdg-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // The last argument makes setenv replace a value the user already has. The config and state
    // directories are only named here, not created.
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed clean-up does not disturb the test
    // results.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_;
};
// The variable exists so that the call runs during static initialisation, before the tests start.
// googletest takes ownership of the object and deletes it, so nothing here may do so.
const auto* const xdg = ::testing::AddGlobalTestEnvironment(new XdgDirectories);

// Stands in for the real environment: a name that is not in the map gives a null pointer, as
// getenv does, which keeps unset apart from set but empty. The lambda owns a copy of the map, so
// the pointers it returns live as long as it does.
Environment Table(const std::map<std::string, std::string>& vars) {
  return [vars](const char* name) -> const char* {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// The text mixes what a hand-edited file may hold: blank lines, indentation, tabs, a Windows line
// end and comments after values, one of them empty.
TEST(SettingsFile, ReadsKeysCommentsAndBlanks) {
  std::string warnings;
  const LoadedSettings s = LoadSettings(
      "# comment\n\n  scale = 3   # a comment after the value\r\nfullscreen=1 #\n aspect = 0\t# tab\nvsync = off\n"
      "pixel_perfect = yes\ndraw = cpu\nfocus_pause = 0\nscreenshot_as_shown = 1\ndebug = true\npc = 386dx-33\nfps = 1\n"
      "text_screen = window\n"
      "board = https://board.example.org/vaskaro/\n",
      "vaskaro.conf", Table({}), warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(s.view.windowScale, 3);
  EXPECT_TRUE(s.view.fullscreen);
  EXPECT_FALSE(s.view.aspect);
  EXPECT_FALSE(s.view.vsync);
  EXPECT_TRUE(s.view.pixelPerfect);
  EXPECT_EQ(s.view.drawing, Drawing::kCpu);
  EXPECT_FALSE(s.view.focusPause);
  EXPECT_TRUE(s.view.screenshotAsShown);
  EXPECT_TRUE(s.view.debug);
  EXPECT_EQ(s.view.pc, machine::Pc::k386dx33);
  EXPECT_TRUE(s.view.frameTime);
  EXPECT_TRUE(s.view.textInWindow);
  EXPECT_EQ(s.view.board, "https://board.example.org/vaskaro/");
  // The text above must name all the settings that have an origin. One left out would keep
  // Origin::kDefault and fail here.
  for (const Origin o : s.origins) EXPECT_EQ(o, Origin::kFile);
}

// Goes through default, file and environment in turn, then gives both places a bad value.
TEST(SettingsFile, ThePcPresetAndTheFrameTimeOverlay) {
  std::string warnings;
  LoadedSettings s = LoadSettings("", "f", Table({}), warnings);
  EXPECT_EQ(s.view.pc, machine::Pc::k486dx2_66);
  EXPECT_FALSE(s.view.frameTime);
  s = LoadSettings("pc = 386sx-16\nfps = 1\n", "f", Table({}), warnings);
  EXPECT_EQ(s.view.pc, machine::Pc::k386sx16);
  EXPECT_TRUE(s.view.frameTime);
  s = LoadSettings("pc = 386sx-16\n", "f", Table({{"VASKARO_PC", "unlimited"}}), warnings);
  EXPECT_EQ(s.view.pc, machine::Pc::kUnlimited);
  EXPECT_EQ(warnings, "");
  // Neither bad value is replaced by a guess: the preset falls back to its default. The file's
  // warning comes first, with its line number, and the variable's follows without one.
  s = LoadSettings("pc = 8086\n", "my.conf", Table({{"VASKARO_FPS", "2"}}), warnings);
  EXPECT_EQ(s.view.pc, machine::Pc::k486dx2_66);
  EXPECT_EQ(warnings,
            "my.conf line 1: pc = '8086' is not a PC preset (386sx-16, 386dx-33, 486dx2-66, pentium-90, unlimited); "
            "ignored\nVASKARO_FPS='2' is not 0 or 1 (or no/yes, off/on, false/true); ignored\n");
}

// The board is off by default and takes only an address the launcher can pass on as it is.
TEST(SettingsFile, TheBoardIsAnHttpAddressOrNothing) {
  // A value needs the http or https scheme, and neither a blank nor a double quote may occur in
  // it.
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:8080", true}, {"https://board.example.org/a/", true},
      {"ftp://board.example.org/", false}, {"board.example.org", false}, {"http://a b/", false}, {"http://a\"b", false},
  };
  for (const auto& [value, taken] : cases) {
    // A fresh string for each value, because the check below takes an empty one as proof that the
    // value was accepted.
    std::string warnings;
    const LoadedSettings s = LoadSettings("board = " + value + "\n", "f", Table({}), warnings);
    EXPECT_EQ(s.view.board, taken ? value : "") << value;
    EXPECT_EQ(warnings.empty(), taken) << value << ": " << warnings;
  }
  std::string warnings;
  EXPECT_EQ(LoadSettings("", "f", Table({}), warnings).view.board, "");
  EXPECT_EQ(LoadSettings("board = http://a/\n", "f", Table({{"VASKARO_BOARD", "http://b/"}}), warnings).view.board, "http://b/");
}

// A '#' starts a comment only at the start of the value or after a blank.
TEST(SettingsFile, AHashInsideAValueIsNoComment) {
  std::string warnings;
  // In the first line the # follows a digit, so the value is the whole "0#1" and is refused as a
  // flag. In the second the # opens the value, which leaves it empty, and that is refused too.
  const LoadedSettings s = LoadSettings("vsync = 0#1\ndraw = # cpu\n", "f", Table({}), warnings);
  EXPECT_EQ(warnings,
            "f line 1: vsync = '0#1' is not 0 or 1 (or no/yes, off/on, false/true); ignored\n"
            "f line 2: draw = '' is not auto, gpu or cpu; ignored\n");
  // The default. Had the # cut the value down to 0, this would be false.
  EXPECT_TRUE(s.view.vsync);
}

// One rule for a yes or no, in the file and in the environment alike.
TEST(SettingsFile, EveryFlagTakesTheSameWordsInTheFileAndTheEnvironment) {
  // The words are matched exactly, so "Yes" with a capital and the short "y" are refused.
  const std::pair<std::string, int> cases[] = {  // 1 a yes, 0 a no, -1 refused
      {"0", 0}, {"no", 0}, {"off", 0}, {"false", 0}, {"1", 1}, {"yes", 1}, {"on", 1}, {"true", 1},
      {"2", -1}, {"Yes", -1}, {"y", -1},
  };
  for (const auto& [word, meaning] : cases) {
    for (const bool inFile : {true, false}) {
      std::string warnings;
      // The two flags have opposite defaults, fullscreen off and vsync on. Any accepted word
      // therefore changes one of them, and a word that was silently ignored would show.
      const LoadedSettings s =
          LoadSettings(inFile ? "fullscreen = " + word + "\nvsync = " + word + "\n" : "", "f",
                       inFile ? Table({}) : Table({{"VASKARO_FULLSCREEN", word}, {"VASKARO_VSYNC", word}}), warnings);
      const std::string where = word + (inFile ? " in the file" : " in the environment");
      if (meaning < 0) {
        EXPECT_NE(warnings, "") << where;
        EXPECT_FALSE(s.view.fullscreen) << where;  // the defaults stay
        EXPECT_TRUE(s.view.vsync) << where;
      } else {
        EXPECT_EQ(warnings, "") << where;
        EXPECT_EQ(s.view.fullscreen, meaning == 1) << where;
        EXPECT_EQ(s.view.vsync, meaning == 1) << where;
      }
    }
  }
}

// The scale is given in three places as 3, 5 and 2, and the command line's 2 wins. The aspect is
// set in the file alone, so a stronger source replaces single settings and not the whole file.
TEST(SettingsFile, TheCommandLineOverridesTheEnvironmentAndTheFile) {
  std::string warnings;
  const LoadedSettings s =
      LoadSettings("scale = 3\nfullscreen = 1\naspect = 0\n", "f",
                   Table({{"VASKARO_SCALE", "5"}, {"VASKARO_FULLSCREEN", "1"}}), warnings,
                   {{"scale", "2"}, {"fullscreen", "0"}});
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(s.view.windowScale, 2);
  EXPECT_FALSE(s.view.fullscreen);
  EXPECT_FALSE(s.view.aspect);
  // The origins are found by position: 0 is scale, 1 is fullscreen and 2 is aspect. Putting a new
  // setting before these moves the numbers used here and in the environment test.
  EXPECT_EQ(s.origins[0], Origin::kCommandLine);
  EXPECT_EQ(s.origins[1], Origin::kCommandLine);
  EXPECT_EQ(s.origins[2], Origin::kFile);
  // "auto" is a value of its own: the environment gives the size back to the host.
  const LoadedSettings a = LoadSettings("scale = 3\n", "f", Table({{"VASKARO_SCALE", "auto"}}), warnings);
  EXPECT_EQ(warnings, "");
  // 0 stands for "auto". The origin is still the environment, although the value equals the
  // default, because the variable was set.
  EXPECT_EQ(a.view.windowScale, 0);
  EXPECT_EQ(a.origins[0], Origin::kEnvironment);
}

// The scale is tried just outside its range of 1 to 16, with 0 and 17. The key "size" is no
// setting, so it is refused whatever its value.
TEST(SettingsFile, CheckSettingValueUsesTheTablesRule) {
  const struct {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"scale", "2", true}, {"scale", "auto", true}, {"scale", "0", false}, {"scale", "17", false},
      {"fullscreen", "yes", true}, {"fullscreen", "maybe", false}, {"draw", "cpu", true}, {"size", "2", false},
      {"text_screen", "auto", true}, {"text_screen", "window", true}, {"text_screen", "terminal", false},
      {"text_screen", "1", false},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(CheckSettingValue(c.key, c.value, why), c.ok) << c.key << " = " << c.value;
    // The reason is filled in exactly when the value is refused.
    EXPECT_EQ(why.empty(), c.ok) << c.key << " = " << c.value << ": " << why;
  }
}

TEST(SettingsFile, TheEnvironmentOverridesTheFile) {
  std::string warnings;
  const LoadedSettings s = LoadSettings("scale = 3\nfocus_pause = 0\ndraw = gpu\n", "f",
                                        Table({{"VASKARO_SCALE", "5"}, {"VASKARO_FOCUS_PAUSE", "1"}}), warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(s.view.windowScale, 5);
  // The environment's 1 equals the default, but it still has to undo the file's 0.
  EXPECT_TRUE(s.view.focusPause);
  EXPECT_EQ(s.view.drawing, Drawing::kGpu);
  EXPECT_EQ(s.origins[0], Origin::kEnvironment);
  // Position 5 is draw, which the file sets and the environment leaves alone.
  EXPECT_EQ(s.origins[5], Origin::kFile);
  EXPECT_EQ(s.origins[1], Origin::kDefault);
}

TEST(SettingsFile, EachBadLineGivesOneWarningNamingItAndIsIgnored) {
  std::string warnings;
  const LoadedSettings s = LoadSettings("scale = 2\nscale = 99\nsize = 3\njust words\nvsync = maybe\n", "my.conf",
                                        Table({{"VASKARO_DRAW", "opengl"}}), warnings);
  // The whole text is compared, which fixes the order as well: the file's lines from top to
  // bottom, counted from 1, then the environment.
  EXPECT_EQ(warnings,
            "my.conf line 2: scale = '99' is not auto or a whole number 1..16; ignored\n"
            "my.conf line 3: unknown setting 'size'; ignored\n"
            "my.conf line 4: 'just words' is not 'key = value'; ignored\n"
            "my.conf line 5: vsync = 'maybe' is not 0 or 1 (or no/yes, off/on, false/true); ignored\n"
            "VASKARO_DRAW='opengl' is not auto, gpu or cpu; ignored\n");
  EXPECT_EQ(s.view.windowScale, 2);
  EXPECT_TRUE(s.view.vsync);
  EXPECT_EQ(s.view.drawing, Drawing::kAuto);
}

// Reads the template twice: as it is, where it must change nothing, and with its setting lines
// uncommented, where they must all be accepted.
TEST(SettingsFile, TheTemplateNamesEverySettingCommentedOutAndReadsAsDefaults) {
  const std::string text = SettingsFileTemplate();
  for (const SettingInfo& info : SettingTable()) {
    EXPECT_NE(text.find("# " + std::string(info.key) + " = "), std::string::npos) << info.key;
    EXPECT_NE(text.find(std::string(info.variable)), std::string::npos) << info.key;
  }
  std::string warnings;
  const LoadedSettings s = LoadSettings(text, "t", Table({}), warnings);
  EXPECT_EQ(warnings, "");
  // Origins and not values are compared, since a line left active with the default value would
  // otherwise go unnoticed.
  for (const Origin o : s.origins) EXPECT_EQ(o, Origin::kDefault);
  // Uncommented, each line is a valid setting.
  std::string uncommented;
  // Finds the lines that begin with "# ". The step by one moves past the newline just found, so
  // the next search does not stop at the same place.
  for (std::size_t at = 0; (at = text.find("\n# ", at)) != std::string::npos; ++at) {
    // Searching from at + 1 skips the newline that at points to; from at itself the end would be
    // found there at once.
    const std::size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 3, end - at - 3);
    // Tells a setting from prose: the first space must be the one before the equals sign. For
    // "scale = auto" both searches give 5, while in "use key = value" they give 3 and 7, so that
    // line is skipped.
    if (line.find(" = ") != std::string::npos && line.find(' ') == line.find(" = ")) uncommented += line + "\n";
  }
  // The result is not needed here, just the warnings, which were empty before the call.
  LoadSettings(uncommented, "t", Table({}), warnings);
  EXPECT_EQ(warnings, "");
  // The defaults as they are: the host picks the size.
  EXPECT_NE(uncommented.find("scale = auto\n"), std::string::npos) << uncommented;
  const ViewSettings defaults;
  EXPECT_EQ(LoadSettings(uncommented, "t", Table({}), warnings).view.windowScale, defaults.windowScale);
}

// An absolute XDG directory wins, and a relative one counts as unset. A relative HOME gives no
// path at all, so both results are empty and nothing lands in the current directory.
TEST(SettingsFile, PathsFollowXdgAndHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string config, state;
  } const cases[] = {
      {{{"HOME", "/home/a"}}, "/home/a/.config/vaskaro/vaskaro.conf", "/home/a/.local/state/vaskaro/window"},
      {{{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}}, "/c/vaskaro/vaskaro.conf",
       "/s/vaskaro/window"},
      {{{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "relative"}}, "/home/a/.config/vaskaro/vaskaro.conf",
       "/home/a/.local/state/vaskaro/window"},
      {{{"HOME", "nowhere"}}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsFilePath(Table(c.env)), c.config);
    EXPECT_EQ(WindowStatePath(Table(c.env)), c.state);
  }
}

// The expected strings include the padding between the columns, so changing a column's width means
// changing them too.
TEST(SettingsHelp, ListsEachSettingWithItsCurrentValueAndOrigin) {
  std::string warnings;
  const LoadedSettings s = LoadSettings("draw = cpu\n", "f", Table({{"VASKARO_SCALE", "3"}}), warnings);
  const std::string help = SettingsHelp(s, "/c/vaskaro.conf", "/s/window");
  EXPECT_NE(help.find("VASKARO_SCALE                scale                3          environment"), std::string::npos) << help;
  EXPECT_NE(help.find("VASKARO_DRAW                 draw                 cpu        settings file"), std::string::npos) << help;
  EXPECT_NE(help.find("VASKARO_FOCUS_PAUSE          focus_pause          1          default"), std::string::npos) << help;
  EXPECT_NE(help.find("VASKARO_PC                   pc                   486dx2-66  default"), std::string::npos) << help;
  // A second load, because the first has no setting from the command line.
  const LoadedSettings c = LoadSettings("", "f", Table({}), warnings, {{"fullscreen", "1"}});
  EXPECT_NE(SettingsHelp(c, "", "").find("VASKARO_FULLSCREEN           fullscreen           1          command line"),
            std::string::npos);
  EXPECT_NE(help.find("/c/vaskaro.conf"), std::string::npos);
  EXPECT_NE(help.find("/s/window"), std::string::npos);
  // Takes the help line by line and holds each to 80 characters, the width of a common terminal.
  for (std::size_t start = 0, end; start < help.size(); start = end + 1) {
    end = help.find('\n', start);
    // Needed when the last line has no newline: with npos kept, end + 1 would wrap to 0 and the
    // loop would start over without end.
    if (end == std::string::npos) end = help.size();
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

// The settings file and the window state are read as the score file is: a regular file or
// nothing, never blocking, never without bound.
TEST(ReadHostFile, TakesARegularFileOrNothingAndNamesTheFileOfAnythingElse) {
  char pattern[] = "/tmp/vaskaro-read-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  // The stream is a temporary and closes at the end of the statement, so the text is in the file
  // before anything reads it.
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  };
  // The limit itself is allowed: "full" has exactly 1024 bytes and is read, "over" has one more
  // and is refused.
  constexpr std::size_t kLimit = 1024;
  write("file", "scale = 2\n");
  write("full", std::string(kLimit, 'x'));
  write("over", std::string(kLimit + 1, 'x'));
  write("locked", "vsync = 0\n");
  ::chmod((dir + "/locked").c_str(), 0);
  std::filesystem::create_directory(dir + "/dir");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // Reading this would never reach an end. Links are followed and judged by what they lead to, so
  // this one is refused as a device while "link" is read as a file.
  std::filesystem::create_symlink("/dev/zero", dir + "/zero");
  // A link to nothing is refused with a reason, unlike "absent", which is merely missing and gives
  // no problem text.
  std::filesystem::create_symlink(dir + "/gone", dir + "/dangling");
  std::filesystem::create_symlink(dir + "/file", dir + "/link");
  const struct {
    const char* name;
    FileRead found;
    std::string text;
    std::string problem;  // after the path
  } cases[] = {
      {"file", FileRead::kRead, "scale = 2\n", ""},
      {"link", FileRead::kRead, "scale = 2\n", ""},
      {"full", FileRead::kRead, std::string(kLimit, 'x'), ""},
      {"absent", FileRead::kMissing, "", ""},
      {"over", FileRead::kRefused, "", " is larger than 1 KiB"},
      {"dir", FileRead::kRefused, "", " is a directory, not a file"},
      {"fifo", FileRead::kRefused, "", " is a FIFO, not a file"},
      {"zero", FileRead::kRefused, "", " is a device, not a file"},
      {"dangling", FileRead::kRefused, "", " is a link to nothing"},
      {"locked", FileRead::kRefused, "", ": Permission denied"},
  };
  for (const auto& c : cases) {
    // Root reads a file of mode 0 all the same.
    if (std::string(c.name) == "locked" && ::geteuid() == 0) continue;
    // Both start out filled, to show that ReadHostFile empties them whenever it has nothing to put
    // there.
    std::string text = "left over", problem = "left over";
    EXPECT_EQ(ReadHostFile(dir + "/" + c.name, kLimit, text, problem), c.found) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(problem, c.problem.empty() ? "" : dir + "/" + c.name + c.problem) << c.name;
  }
  std::error_code ignored;
  // The file of mode 0 is no obstacle, since removing it needs rights on its directory. The links
  // are removed as links, so /dev/zero is not touched.
  std::filesystem::remove_all(dir, ignored);
}

// The state holds a negative position, as a window partly off the left of a display has, and it
// must survive the trip through text.
TEST(WindowState, RoundTripsAndRefusesDamage) {
  const WindowState state{1, {1920, 0, 1366, 768}, {-10, 40, 960, 720}, true};
  WindowState back;
  ASSERT_TRUE(ParseWindowState(FormatWindowState(state), back));
  EXPECT_EQ(back, state);
  // The damaged texts are an empty one, one without the fullscreen line, one with its lines
  // swapped and a width of 0, one with a flag of 2 and one whose display is not a number.
  for (const char* bad : {"", "display 0 1920x1080+0+0\nwindow 1280x960+1+2\n", "window 0x960+1+2\ndisplay 0 1x1+0+0\nfullscreen 0\n",
                          "display 0 1920x1080+0+0\nwindow 1280x960+1+2\nfullscreen 2\n", "display x 1x1+0+0\nwindow 1x1+0+0\nfullscreen 0\n"}) {
    EXPECT_FALSE(ParseWindowState(bad, back)) << bad;
  }
}

// The window's rectangle is without its frame, so the room for it is the usable area less the
// borders.
TEST(FitWindowInto, KeepsTheWindowAndItsFrameInTheUsableArea) {
  struct Case {
    Rect window;
    // The first number is the top border: in the last case the area starts at 32 and the border is
    // 20, so the window moves down to 52.
    Borders borders;
    Rect usable;
    // In the second case the height left is 2160 - 30 - 2 = 2128, and the width follows in
    // proportion: 2128 * 2880 / 2160 = 2837, rounded down. In the third the area ends at 1920 +
    // 1366 = 3286, so a window 640 wide moves left to 2646 and keeps its size.
    Rect expected;
  } const cases[] = {
      // fits as it is
      {{100, 100, 1280, 960}, {30, 2, 2, 2}, {0, 0, 1920, 1080}, {100, 100, 1280, 960}},
      // 2880 x 2160 on a 4K screen with a frame: shrunk to the room, same shape
      {{480, 0, 2880, 2160}, {30, 2, 2, 2}, {0, 0, 3840, 2160}, {480, 30, 2837, 2128}},
      // off the right edge of a second display
      {{3000, 100, 640, 480}, {20, 0, 0, 0}, {1920, 0, 1366, 768}, {2646, 100, 640, 480}},
      // above the top of the usable area (a panel)
      {{50, 0, 640, 480}, {20, 1, 1, 1}, {0, 32, 1366, 736}, {50, 52, 640, 480}},
  };
  for (const auto& c : cases) EXPECT_EQ(FitWindowInto(c.window, c.borders, c.usable), c.expected);
}

}  // namespace
}  // namespace hosts::sdl

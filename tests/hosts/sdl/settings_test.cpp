// The settings file, the environment over it, and the remembered window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "hosts/sdl/settings.h"

namespace hosts::sdl {
namespace {

// Every test of this program that starts the host keeps its settings file and window state
// in a directory of its own, never in the user's.
class XdgDirectories : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/vaskaro-xdg-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_;
};
const auto* const xdg = ::testing::AddGlobalTestEnvironment(new XdgDirectories);

Environment Table(const std::map<std::string, std::string>& vars) {
  return [vars](const char* name) -> const char* {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(SettingsFile, ReadsKeysCommentsAndBlanks) {
  std::string warnings;
  const LoadedSettings s = LoadSettings(
      "# comment\n\n  scale = 3\r\nfullscreen=1\n aspect = 0\nvsync = off\npixel_perfect = yes\ndraw = cpu\n"
      "focus_pause = 0\nscreenshot_as_shown = 1\ndebug = true\npc = 386dx-33\nfps = 1\n",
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
  for (const Origin o : s.origins) EXPECT_EQ(o, Origin::kFile);
}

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
  s = LoadSettings("pc = 8086\n", "my.conf", Table({{"VASKARO_FPS", "2"}}), warnings);
  EXPECT_EQ(s.view.pc, machine::Pc::k486dx2_66);
  EXPECT_EQ(warnings,
            "my.conf line 1: pc = '8086' is not a PC preset (386sx-16, 386dx-33, 486dx2-66, pentium-90, unlimited); "
            "ignored\nVASKARO_FPS='2' is not 0 or 1; ignored\n");
}

TEST(SettingsFile, TheEnvironmentOverridesTheFile) {
  std::string warnings;
  const LoadedSettings s = LoadSettings("scale = 3\nfocus_pause = 0\ndraw = gpu\n", "f",
                                        Table({{"VASKARO_SCALE", "5"}, {"VASKARO_FOCUS_PAUSE", "1"}}), warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(s.view.windowScale, 5);
  EXPECT_TRUE(s.view.focusPause);
  EXPECT_EQ(s.view.drawing, Drawing::kGpu);
  EXPECT_EQ(s.origins[0], Origin::kEnvironment);
  EXPECT_EQ(s.origins[5], Origin::kFile);
  EXPECT_EQ(s.origins[1], Origin::kDefault);
}

TEST(SettingsFile, EachBadLineGivesOneWarningNamingItAndIsIgnored) {
  std::string warnings;
  const LoadedSettings s = LoadSettings("scale = 2\nscale = 99\nsize = 3\njust words\nvsync = maybe\n", "my.conf",
                                        Table({{"VASKARO_DRAW", "opengl"}}), warnings);
  EXPECT_EQ(warnings,
            "my.conf line 2: scale = '99' is not a whole number 1..16; ignored\n"
            "my.conf line 3: unknown setting 'size'; ignored\n"
            "my.conf line 4: 'just words' is not 'key = value'; ignored\n"
            "my.conf line 5: vsync = 'maybe' is not 0 or 1; ignored\n"
            "VASKARO_DRAW='opengl' is not auto, gpu or cpu; ignored\n");
  EXPECT_EQ(s.view.windowScale, 2);
  EXPECT_TRUE(s.view.vsync);
  EXPECT_EQ(s.view.drawing, Drawing::kAuto);
}

TEST(SettingsFile, TheTemplateNamesEverySettingCommentedOutAndReadsAsDefaults) {
  const std::string text = SettingsFileTemplate();
  for (const SettingInfo& info : SettingTable()) {
    EXPECT_NE(text.find("# " + std::string(info.key) + " = "), std::string::npos) << info.key;
    EXPECT_NE(text.find(std::string(info.variable)), std::string::npos) << info.key;
  }
  std::string warnings;
  const LoadedSettings s = LoadSettings(text, "t", Table({}), warnings);
  EXPECT_EQ(warnings, "");
  for (const Origin o : s.origins) EXPECT_EQ(o, Origin::kDefault);
  // Uncommented, each line is a valid setting.
  std::string uncommented;
  for (std::size_t at = 0; (at = text.find("\n# ", at)) != std::string::npos; ++at) {
    const std::size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 3, end - at - 3);
    if (line.find(" = ") != std::string::npos && line.find(' ') == line.find(" = ")) uncommented += line + "\n";
  }
  LoadSettings(uncommented, "t", Table({}), warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_NE(uncommented.find("scale = 4"), std::string::npos) << uncommented;
}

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

TEST(SettingsHelp, ListsEachSettingWithItsCurrentValueAndOrigin) {
  std::string warnings;
  const LoadedSettings s = LoadSettings("draw = cpu\n", "f", Table({{"VASKARO_SCALE", "3"}}), warnings);
  const std::string help = SettingsHelp(s, "/c/vaskaro.conf", "/s/window");
  EXPECT_NE(help.find("VASKARO_SCALE                scale                3       environment"), std::string::npos) << help;
  EXPECT_NE(help.find("VASKARO_DRAW                 draw                 cpu     settings file"), std::string::npos) << help;
  EXPECT_NE(help.find("VASKARO_FOCUS_PAUSE          focus_pause          1       default"), std::string::npos) << help;
  EXPECT_NE(help.find("/c/vaskaro.conf"), std::string::npos);
  EXPECT_NE(help.find("/s/window"), std::string::npos);
}

TEST(WindowState, RoundTripsAndRefusesDamage) {
  const WindowState state{1, {1920, 0, 1366, 768}, {-10, 40, 960, 720}, true};
  WindowState back;
  ASSERT_TRUE(ParseWindowState(FormatWindowState(state), back));
  EXPECT_EQ(back, state);
  for (const char* bad : {"", "display 0 1920x1080+0+0\nwindow 1280x960+1+2\n", "window 0x960+1+2\ndisplay 0 1x1+0+0\nfullscreen 0\n",
                          "display 0 1920x1080+0+0\nwindow 1280x960+1+2\nfullscreen 2\n", "display x 1x1+0+0\nwindow 1x1+0+0\nfullscreen 0\n"}) {
    EXPECT_FALSE(ParseWindowState(bad, back)) << bad;
  }
}

TEST(FitWindowInto, KeepsTheWindowAndItsFrameInTheUsableArea) {
  struct Case {
    Rect window;
    Borders borders;
    Rect usable;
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

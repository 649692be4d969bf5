// The window's scaling arithmetic and the host settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "hosts/sdl/view.h"

namespace hosts::sdl {
namespace {

// The expected layout reads scaleX, scaleY, then the picture's x, y, width and height in the
// window.
struct LayoutCase {
  int w, h;
  bool aspect, pixelPerfect;
  Layout expected;
};

// In a smooth 4:3 case such as 1000x500 the height decides: 500 * 4 / 3 gives a width of 666,
// centred at x = (1000 - 666) / 2 = 167, with whole scales 666 / 320 = 2 and 500 / 200 = 2. A
// pixel-perfect picture is exactly 320 * scaleX by 200 * scaleY. The scales never drop below 1, so
// in a 200x100 window it overhangs evenly, at -60 and -50.
TEST(ComputeLayout, PlacesThePictureForEachWindowSize) {
  const LayoutCase cases[] = {
      {1280, 960, true, false, {4, 4, {0, 0, 1280, 960}}},
      {640, 480, true, false, {2, 2, {0, 0, 640, 480}}},
      {800, 600, true, false, {2, 3, {0, 0, 800, 600}}},
      {1920, 1080, true, false, {4, 5, {240, 0, 1440, 1080}}},
      {1000, 500, true, false, {2, 2, {167, 0, 666, 500}}},
      {640, 1000, true, false, {2, 2, {0, 260, 640, 480}}},
      {300, 150, true, false, {1, 1, {50, 0, 200, 150}}},
      {1280, 800, false, false, {4, 4, {0, 0, 1280, 800}}},
      {1920, 1080, false, false, {5, 5, {96, 0, 1728, 1080}}},
      {1920, 1200, true, true, {5, 6, {160, 0, 1600, 1200}}},
      {3200, 2400, true, true, {10, 12, {0, 0, 3200, 2400}}},
      {1280, 960, true, true, {3, 4, {160, 80, 960, 800}}},
      // Screens whose width allows more than their height: the height decides, rounded the
      // same way for the width searched and the height taken.
      {3840, 2160, true, true, {8, 10, {640, 80, 2560, 2000}}},
      {2560, 1440, true, true, {6, 7, {320, 20, 1920, 1400}}},
      {2560, 1600, true, true, {7, 8, {160, 0, 2240, 1600}}},
      {3440, 1440, true, true, {6, 7, {760, 20, 1920, 1400}}},
      {1600, 1200, true, true, {5, 6, {0, 0, 1600, 1200}}},
      // 5 x 6 does not fit: the whole numbers nearest 4:3, the larger of equal shapes
      {1920, 1080, true, true, {4, 5, {320, 40, 1280, 1000}}},
      {1366, 768, true, true, {3, 3, {203, 84, 960, 600}}},
      {1280, 1000, true, true, {4, 5, {0, 0, 1280, 1000}}},
      {1280, 960, false, true, {4, 4, {0, 80, 1280, 800}}},
      {200, 100, true, true, {1, 1, {-60, -50, 320, 200}}},
      {0, 0, true, false, {1, 1, {0, 0, 0, 0}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.aspect ? " 4:3" : " 16:10") +
                 (c.pixelPerfect ? " pixel-perfect" : ""));
    const Layout l = ComputeLayout(c.w, c.h, c.aspect, c.pixelPerfect);
    EXPECT_EQ(l.scaleX, c.expected.scaleX);
    EXPECT_EQ(l.scaleY, c.expected.scaleY);
    EXPECT_EQ(l.dest, c.expected.dest);
  }
}

TEST(ComputeLayout, KeepsFourToThreeInsideTheWindowAtAnySize) {
  // The uneven steps of 37 and 41 bring up many different remainders, which is where rounding
  // could push the picture over an edge.
  for (int w = 160; w <= 3840; w += 37) {
    for (int h = 100; h <= 2160; h += 41) {
      const Layout l = ComputeLayout(w, h, true, false);
      ASSERT_GE(l.dest.x, 0);
      ASSERT_GE(l.dest.y, 0);
      ASSERT_LE(l.dest.x + l.dest.w, w);
      ASSERT_LE(l.dest.y + l.dest.h, h);
      // Filling the window in at least one direction shows that the picture is as large as it can
      // be.
      ASSERT_TRUE(l.dest.w == w || l.dest.h == h) << w << "x" << h;
      // Whole pixels seldom give exactly 4:3: 666x500 compares 1998 with 2000. A pixel of width
      // counts 3 here and one of height 4, so rounding by less than a pixel stays within the
      // tolerance.
      ASSERT_LE(std::abs(l.dest.w * 3 - l.dest.h * 4), 4) << w << "x" << h;
      // The whole-number stage never exceeds the picture, so the smooth stage only enlarges.
      ASSERT_GE(l.scaleX, 1);
      ASSERT_GE(l.scaleY, 1);
      // A picture narrower than 320 still has scale 1, as the 200 pixels wide one in a 300x150
      // window, so the bound holds only from 320 on. The height has the same exception below 200.
      if (l.dest.w >= 320) {
        ASSERT_LE(320 * l.scaleX, l.dest.w);
      }
      if (l.dest.h >= 200) {
        ASSERT_LE(200 * l.scaleY, l.dest.h);
      }
      // The next whole scale would be too wide, so scaleX is the largest possible: for a width of
      // 666, 2 fits with 640 and 3 would need 960.
      ASSERT_GT(320 * (l.scaleX + 1), l.dest.w);
    }
  }
}

// One step is 320x240 with the aspect correction and 320x200 without. In 1920x1050 that allows 4
// (960 high, as 1200 is too much) or 5 (1000 high). A space too small even for one step, like
// 300x200, still gives 1.
TEST(FittingWindowScale, TakesTheLargestMultipleThatFits) {
  struct Case {
    int w, h;
    bool aspect;
    int expected;
  } const cases[] = {
      {1920, 1050, true, 4}, {1920, 1050, false, 5}, {1366, 728, true, 3},
      {1280, 960, true, 4},  {1279, 960, true, 3},   {800, 600, true, 2},
      {300, 200, true, 1},   {3840, 2100, true, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hosts::sdl::FittingWindowScale(c.w, c.h, c.aspect), c.expected) << c.w << "x" << c.h;
  }
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  // The environment is shared by the whole process, so the variables go before each test, in case
  // the shell has set them, and after it, so that none reaches a later test. A new setting must
  // join this list, or the test of the defaults depends on who runs it.
  static void Clear() {
    for (const char* name : {"VASKARO_SCALE", "VASKARO_FULLSCREEN", "VASKARO_ASPECT", "VASKARO_VSYNC",
                             "VASKARO_PIXEL_PERFECT", "VASKARO_DRAW"}) {
      unsetenv(name);
    }
  }
};

TEST_F(SettingsTest, DefaultsWithoutVariables) {
  std::string warnings;
  const ViewSettings s = ReadViewSettings(warnings);
  // Scale 0 stands for no scale chosen; it cannot be asked for, since the value "0" is rejected
  // below.
  EXPECT_EQ(s.windowScale, 0);
  EXPECT_FALSE(s.fullscreen);
  EXPECT_TRUE(s.aspect);
  EXPECT_TRUE(s.vsync);
  EXPECT_FALSE(s.pixelPerfect);
  EXPECT_EQ(s.drawing, Drawing::kAuto);
  EXPECT_EQ(warnings, "");
}

// Each value set here differs from the default, so a variable that was not read would show.
TEST_F(SettingsTest, ReadsEachVariable) {
  setenv("VASKARO_SCALE", "3", 1);
  setenv("VASKARO_FULLSCREEN", "1", 1);
  setenv("VASKARO_ASPECT", "0", 1);
  setenv("VASKARO_VSYNC", "0", 1);
  setenv("VASKARO_PIXEL_PERFECT", "1", 1);
  setenv("VASKARO_DRAW", "cpu", 1);
  std::string warnings;
  const ViewSettings s = ReadViewSettings(warnings);
  EXPECT_EQ(s.windowScale, 3);
  EXPECT_TRUE(s.fullscreen);
  EXPECT_FALSE(s.aspect);
  EXPECT_FALSE(s.vsync);
  EXPECT_TRUE(s.pixelPerfect);
  EXPECT_EQ(s.drawing, Drawing::kCpu);
  EXPECT_EQ(warnings, "");
  setenv("VASKARO_DRAW", "gpu", 1);
  EXPECT_EQ(hosts::sdl::ReadViewSettings(warnings).drawing, Drawing::kGpu);
}

TEST_F(SettingsTest, UnusableValuesAreReportedAndIgnored) {
  // These are values below and above the accepted range, a number with something after it, and no
  // number at all. "2x" must not pass as 2.
  for (const char* bad : {"0", "-2", "17", "2x", "abc", "999"}) {
    setenv("VASKARO_SCALE", bad, 1);
    setenv("VASKARO_VSYNC", "maybe", 1);
    setenv("VASKARO_DRAW", "opengl", 1);
    // A fresh string for each value keeps a warning of an earlier round from satisfying the
    // searches below.
    std::string warnings;
    const ViewSettings s = ReadViewSettings(warnings);
    EXPECT_EQ(s.windowScale, 0) << bad;
    EXPECT_TRUE(s.vsync);
    EXPECT_EQ(s.drawing, Drawing::kAuto);
    // All three bad variables are set at once, so each needs its own warning with name and value;
    // reading may not stop at the first.
    EXPECT_NE(warnings.find("VASKARO_DRAW='opengl'"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("VASKARO_SCALE='" + std::string(bad) + "'"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("VASKARO_VSYNC='maybe'"), std::string::npos) << warnings;
  }
}

// The limit is one and a quarter refresh periods, but at least 20 ms. At 60 Hz 16.67 ms becomes
// 20.83 ms; at 144 Hz 8.68 ms is raised to 20 ms.
TEST(SlowPresentNs, IsLongerThanAnyVsyncWait) {
  EXPECT_EQ(hosts::sdl::SlowPresentNs(0), 20'000'000u);   // refresh unknown
  EXPECT_EQ(hosts::sdl::SlowPresentNs(144), 20'000'000u);
  EXPECT_EQ(hosts::sdl::SlowPresentNs(60), 20'833'333u);
  EXPECT_EQ(hosts::sdl::SlowPresentNs(50), 25'000'000u);
  EXPECT_EQ(hosts::sdl::SlowPresentNs(24), 52'083'333u);
}

// The hardware names contain "Mesa" and "LLVM" too, so neither word alone may decide. An empty
// name counts as hardware.
TEST(IsSoftwareGlRenderer, KnowsTheRasterisersThatRunOnTheCpu) {
  const std::pair<const char*, bool> cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& [name, software] : cases) EXPECT_EQ(hosts::sdl::IsSoftwareGlRenderer(name), software) << name;
}

}  // namespace
}  // namespace hosts::sdl

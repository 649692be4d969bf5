// Where the frame goes on the page's canvas.
#include <gtest/gtest.h>

#include "hosts/web/view.h"

namespace hosts::web {
namespace {

TEST(ComputeCanvasLayout, FitsA43PictureWithWholeNumberScales) {
  struct Case {
    int w, h;
    CanvasLayout expected;
  };
  // 920 x 657: the largest 4:3 picture is 876 x 657, centred at x = (920 - 876) / 2 = 22. Its
  // scales are 876 / 320 and 657 / 200 rounded down, 2 and 3, but never below 1.
  const Case cases[] = {
      {1280, 960, {4, 4, 0, 0, 1280, 960}},
      {920, 657, {2, 3, 22, 0, 876, 657}},
      {1920, 1080, {4, 5, 240, 0, 1440, 1080}},
      {640, 1000, {2, 2, 0, 260, 640, 480}},
      {300, 150, {1, 1, 50, 0, 200, 150}},
      {0, 480, {1, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(ComputeCanvasLayout(c.w, c.h), c.expected);
  }
}

}  // namespace
}  // namespace hosts::web

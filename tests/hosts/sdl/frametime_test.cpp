// The frame-time overlay's counting and its text.
#include <gtest/gtest.h>

#include <cstdint>

#include "hosts/sdl/frametime.h"

namespace hosts::sdl {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

TEST(FrameTime, CountsFramesOverHalfSecondsOfWallTime) {
  struct Step {
    std::uint64_t wallMs;
    std::uint64_t frames;
    bool updated;
    double perSecond;
  };
  // 50 frames in the first half second, then a slower stretch of 0.6 s, then a stretch with
  // none (the menu), then a fresh machine whose count starts again.
  const Step steps[] = {
      {1000, 7, false, 0},    {1200, 27, false, 0},    {1499, 56, false, 0},   {1500, 57, true, 100},
      {1800, 70, false, 100}, {2100, 87, true, 50},    {2700, 87, true, 0},    {2800, 3, false, 0},
      {3300, 53, true, 100},
  };
  FrameRate rate;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.wallMs);
    EXPECT_EQ(CountFrames(rate, s.wallMs * kMs, s.frames), s.updated);
    EXPECT_DOUBLE_EQ(rate.perSecond, s.perSecond);
  }
}

TEST(FrameTime, TextNamesThePresetTheRateAndTheLastFrame) {
  EXPECT_EQ(FrameTimeText("486dx2-66", 99.6, 10'041'234), "486dx2-66: 99.6 frames/s, last frame 10.04 ms");
  EXPECT_EQ(FrameTimeText("386sx-16", 9.05, 110'420'000), "386sx-16: 9.1 frames/s, last frame 110.42 ms");
  EXPECT_EQ(FrameTimeText("unlimited", 0, 10'004'000), "unlimited: no frames");
}

}  // namespace
}  // namespace hosts::sdl

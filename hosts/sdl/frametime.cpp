/*
 * Turns a growing frame count and wall clock times into a rate over stretches of at least
 * kFrameRateStretchNs, and words that rate for display.
 */
#include "hosts/sdl/frametime.h"

#include <cstdio>

namespace hosts::sdl {

bool CountFrames(FrameRate& rate, std::uint64_t wallNs, std::uint64_t frames) {
  if (!rate.started || frames < rate.startFrames || wallNs < rate.startWallNs) {
    // The first call, or a count or clock that went backwards, only opens a new stretch; the last
    // rate stays, and the unsigned subtractions below cannot wrap.
    rate = {wallNs, frames, rate.perSecond, true};
    return false;
  }
  const std::uint64_t elapsed = wallNs - rate.startWallNs;
  if (elapsed < kFrameRateStretchNs) return false;
  // 50 frames in 502,000,000 ns give 99.6.
  rate.perSecond = static_cast<double>(frames - rate.startFrames) * 1e9 / static_cast<double>(elapsed);
  rate.startWallNs = wallNs;
  rate.startFrames = frames;
  return true;
}

std::string FrameTimeText(std::string_view pc, double framesPerSecond, std::uint64_t lastFrameNs) {
  char text[96];
  if (framesPerSecond <= 0) {
    std::snprintf(text, sizeof text, "%.*s: no frames", static_cast<int>(pc.size()), pc.data());
  } else {
    std::snprintf(text, sizeof text, "%.*s: %.1f frames/s, last frame %.2f ms", static_cast<int>(pc.size()), pc.data(),
                  framesPerSecond, static_cast<double>(lastFrameNs) / 1e6);
  }
  return text;
}

}  // namespace hosts::sdl

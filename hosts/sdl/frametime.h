// The frame-time overlay (VASKARO_FPS=1): the game's frames a second on the wall clock and
// the machine time of its last frame, shown by the window in its title, never in the frame.
// Nothing here needs SDL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hosts::sdl {

// The frames counted over the last stretch of wall time.
struct FrameRate {
  std::uint64_t startWallNs = 0;  // where the stretch began
  std::uint64_t startFrames = 0;  // the machine's frame count then
  double perSecond = 0;           // frames a second over the last whole stretch
  bool started = false;
};

// Wall time over which frames are counted, and the title changes at most this often.
inline constexpr std::uint64_t kFrameRateStretchNs = 500'000'000;

// Takes the machine's frame count at wall time wallNs; true when a stretch has ended and
// perSecond is new.
bool CountFrames(FrameRate& rate, std::uint64_t wallNs, std::uint64_t frames);

// The overlay's text: "486dx2-66: 99.6 frames/s, last frame 10.04 ms"; without frames, the
// preset and "no frames".
std::string FrameTimeText(std::string_view pc, double framesPerSecond, std::uint64_t lastFrameNs);

}  // namespace hosts::sdl

// A playback's pictures (the frame, or the text screen) as a video file, through Debian's
// `ffmpeg` program. The program enlarges each picture by whole numbers of the frame itself
// (the sharp part); ffmpeg only smooths it to the video's size and encodes it. A GIF takes
// each frame's colours from the DAC.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/replay.h"

namespace hosts::video {

struct VideoSettings {
  std::string path;       // the video file
  bool gif = false;       // an animated GIF; else an H.264 video in MP4
  int width = 960;        // picture size: a 4:3 picture of the screen
  int height = 720;
  int period = 1;         // one frame every this many retraces (70.086 Hz / period)
  double fromSeconds = 0;  // the clip: machine time from..to (to < 0: up to the end)
  double toSeconds = -1;
  std::uint64_t totalNs = 0;  // length of the recording, for the progress bar
};

// The whole-number enlargement of the 320 x 200 frame that a picture of this size is
// smoothed from: the smallest that is at least as large in each direction.
struct Enlargement {
  int x, y;
};
Enlargement EnlargementFor(int width, int height);

// The picture through its DAC at the size of the frame enlarged `e.x` x `e.y` times, as the
// pictures ffmpeg smooths: each pixel of the frame `e.x` x `e.y` times; the 640 x 400 text
// screen at half that, each of its pixels the nearest (a whole number of times when `e.x`
// and `e.y` are even). RGB (320 e.x x 200 e.y x 3 bytes), for a GIF; YUV 4:2:0 of BT.709 in
// limited range (the Y plane, then Cb and Cr at half the size each way), for a video.
void EnlargeRgb(const Picture& picture, Enlargement e, std::uint8_t* out);
void EnlargeYuv(const Picture& picture, Enlargement e, std::uint8_t* out);

// Starts ffmpeg on a hidden file beside the video, which takes the video's name when it is
// whole; the screen feeds it. False with `error` when the file cannot be made or ffmpeg
// cannot start.
bool Start(const VideoSettings& settings, replay::Screen& screen, std::string& error);

}  // namespace hosts::video

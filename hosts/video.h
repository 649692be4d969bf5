// A playback's frames as a video file, through Debian's `ffmpeg` program.
#pragma once

#include <string>

#include "hosts/replay.h"

namespace hosts::video {

struct VideoSettings {
  std::string path;       // the video file; a name ending in .gif makes an animated GIF
  int width = 960;        // picture size: a 4:3 picture of the screen
  int height = 720;
  int period = 1;         // one frame every this many retraces (70.086 Hz / period)
  double fromSeconds = 0;  // the clip: machine time from..to (to < 0: up to the end)
  double toSeconds = -1;
  std::uint64_t totalNs = 0;  // length of the recording, for the progress bar
};

// Starts ffmpeg; the screen feeds it. False with `error` when it cannot start.
bool Start(const VideoSettings& settings, replay::Screen& screen, std::string& error);

}  // namespace hosts::video

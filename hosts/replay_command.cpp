// The vaskaro-replay command: a recording played back in a window, checked headless, or
// rendered to a video.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hosts/replay.h"
#include "hosts/select.h"
#include "hosts/video.h"

namespace hosts {
namespace {

constexpr const char* kUsage =
    "usage: vaskaro-replay FILE [--check] [--video OUT.mp4 | --gif OUT.gif] [--fps N]\n"
    "                      [--size WxH | --size H] [--from S] [--to S] [--data DIR]\n"
    "Plays a recorded session of Vaskaro and checks that it ends as recorded.\n"
    "  (no option)   in a window, in real time: Space pauses, Right plays 4x, Esc stops\n"
    "  --check       headless, as fast as it runs\n"
    "  --video OUT   headless, rendered to a video file (H.264), 70 fps unless --fps\n"
    "  --gif OUT     headless, rendered to an animated GIF, 35 fps unless --fps\n"
    "  --fps N       frames per second: 70 or a divisor of it (35, 14, 10, 7, 5, 2, 1)\n"
    "  --size        picture size, 4:3 (default 960x720, GIF 640x480)\n"
    "  --from, --to  the clip, in seconds of the session\n"
    "  --data DIR    where the game's data files are (default: found beside the program)\n"
    "Exit status: 0 matched, 1 did not match, 2 refused, 3 stopped.\n";

[[noreturn]] void Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "vaskaro-replay: %s\n", problem.c_str());
  std::fputs(kUsage, problem.empty() ? stdout : stderr);
  std::exit(problem.empty() ? 0 : replay::kRefusedStatus);
}

bool ParseSeconds(const char* text, double& seconds) {
  char* end = nullptr;
  seconds = std::strtod(text, &end);
  return end != text && *end == '\0' && seconds >= 0;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

// The data files: beside the program (a build), or where an installation puts them.
std::string FindDataDir() {
  if (const char* dir = std::getenv("VASKARO_DATA_DIR")) return Absolute(dir);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  const std::filesystem::path here = exe.parent_path();
  for (const std::filesystem::path& dir : {here, here / "../share/vaskaro", here / "../../share/vaskaro", here / "../share/games/vaskaro"}) {
    if (std::filesystem::exists(dir / std::string(replay::kDataFileNames[0]), ec)) return dir.lexically_normal().string();
  }
  return ".";
}

}  // namespace

void StartReplayCommand(int argc, char** argv) {
  replay::PlaybackConfig config;
  std::string videoPath;
  bool gif = false, check = false, sizeGiven = false;
  int fps = 0;
  video::VideoSettings vs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      Usage("");
    } else if (a == "--check") {
      check = true;
    } else if (a == "--video" || a == "--gif") {
      if (!videoPath.empty()) Usage("one video at a time");
      videoPath = value();
      gif = a == "--gif";
    } else if (a == "--fps") {
      const int n = std::atoi(value());
      if (n <= 0 || 70 % n != 0) Usage("--fps must be 70 or a divisor of it");
      fps = n;
    } else if (a == "--size") {
      const std::string s = value();
      int w = 0, h = 0;
      char tail = 0;
      if (std::sscanf(s.c_str(), "%dx%d%c", &w, &h, &tail) == 2) {
      } else if (std::sscanf(s.c_str(), "%d%c", &h, &tail) == 1) {
        w = (h * 4 / 3 + 1) / 2 * 2;
      } else {
        Usage("--size takes WxH or H");
      }
      if (w < 16 || h < 16 || w > 7680 || h > 4320 || w % 2 != 0 || h % 2 != 0) Usage("--size: even sizes of 16 to 7680 x 4320");
      vs.width = w;
      vs.height = h;
      sizeGiven = true;
    } else if (a == "--from") {
      if (!ParseSeconds(value(), vs.fromSeconds)) Usage("--from takes seconds");
    } else if (a == "--to") {
      if (!ParseSeconds(value(), vs.toSeconds)) Usage("--to takes seconds");
    } else if (a == "--data") {
      config.dataDir = Absolute(value());
    } else if (!a.empty() && a[0] == '-') {
      Usage("unknown option " + a);
    } else if (config.recordingPath.empty()) {
      config.recordingPath = Absolute(a);
    } else {
      Usage("one recording at a time");
    }
  }
  if (config.recordingPath.empty()) Usage("which recording?");
  if (vs.toSeconds >= 0 && vs.toSeconds <= vs.fromSeconds) Usage("--to must come after --from");
  if (config.dataDir.empty()) config.dataDir = FindDataDir();

  std::string error;
  if (!videoPath.empty()) {
    vs.path = Absolute(videoPath);
    if (gif && !sizeGiven) {
      vs.width = 640;
      vs.height = 480;
    }
    vs.period = 70 / (fps != 0 ? fps : gif ? 35 : 70);
    config.period = vs.period;
    config.quiet = true;
  } else if (check) {
    config.quiet = true;
  } else {
    config.screen = WindowPlaybackScreen();
  }
  if (!replay::PreparePlayback(config, error)) {
    std::fprintf(stderr, "vaskaro: %s\n", error.c_str());
    std::exit(replay::kRefusedStatus);
  }
  if (!videoPath.empty()) {
    vs.totalNs = replay::PlaybackRecording().endNs;
    replay::Screen screen{};
    if (!video::Start(vs, screen, error)) {
      std::fprintf(stderr, "vaskaro: %s\n", error.c_str());
      std::exit(replay::kRefusedStatus);
    }
    replay::SetScreen(screen);
  }
  replay::StartPlayback();
}

}  // namespace hosts

#include "hosts/video.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hosts/png.h"
#include "hosts/textscreen.h"
#include "machine/vga.h"

extern char** environ;

namespace hosts::video {
namespace {

// The refresh rate of mode 13h as a fraction: 25.175 MHz / (800 x 449) = 125875 / 1796 Hz.
constexpr long kRateNumerator = 125875;
constexpr long kRateDenominator = 1796;

VideoSettings video;
pid_t ffmpeg = -1;
std::FILE* pipe = nullptr;
std::uint64_t frames = 0;
bool progress = false;
int shownPercent = -1;
// The video's input: the adapter's 640 x 400 lines, so that the text screen keeps its pixels.
constexpr int kPictureWidth = kTextPictureWidth;
constexpr int kPictureHeight = kTextPictureHeight;
std::array<std::uint8_t, kPictureWidth * kPictureHeight * 3> rgb{};

void ShowProgress(std::uint64_t ns) {
  if (!progress || video.totalNs == 0) return;
  int percent = static_cast<int>(ns * 100 / video.totalNs);
  if (percent > 100) percent = 100;
  if (percent == shownPercent) return;
  shownPercent = percent;
  constexpr int kWidth = 40;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < percent * kWidth / 100 ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar, percent, static_cast<double>(ns) / 1e9,
               static_cast<double>(video.totalNs) / 1e9);
  std::fflush(stderr);
}

// Each picture as the 640 x 400 lines the adapter scans out: the text screen as it is, the
// 320 x 200 frame with every pixel doubled both ways.
void Frame(const Picture& picture, std::uint64_t ns) {
  ShowProgress(ns);
  const double seconds = static_cast<double>(ns) / 1e9;
  if (pipe == nullptr || seconds < video.fromSeconds || (video.toSeconds >= 0 && seconds > video.toSeconds)) return;
  std::array<std::uint8_t, 768> colours{};
  for (int i = 0; i < 768; ++i) colours[i] = Dac6To8(picture.dac[i]);
  const int dx = kPictureWidth / picture.width, dy = kPictureHeight / picture.height;
  for (int y = 0; y < kPictureHeight; ++y) {
    const std::uint8_t* src = picture.pixels + (y / dy) * picture.width;
    std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * kPictureWidth * 3;
    for (int x = 0; x < kPictureWidth; ++x) std::memcpy(out + x * 3, &colours[src[x / dx] * 3], 3);
  }
  if (std::fwrite(rgb.data(), 1, rgb.size(), pipe) != rgb.size()) {
    std::fprintf(stderr, "\nvaskaro: ffmpeg stopped taking frames\n");
    std::fclose(pipe);
    pipe = nullptr;
    return;
  }
  ++frames;
}

void Close() {
  if (progress && shownPercent >= 0) std::fprintf(stderr, "\n");
  if (ffmpeg < 0) return;
  if (pipe != nullptr) std::fclose(pipe);
  pipe = nullptr;
  int status = 0;
  while (::waitpid(ffmpeg, &status, 0) < 0 && errno == EINTR) {
  }
  ffmpeg = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vaskaro: ffmpeg failed; %s is not a whole video\n", video.path.c_str());
    return;
  }
  const double fps = static_cast<double>(kRateNumerator) / static_cast<double>(kRateDenominator * video.period);
  std::fprintf(stderr, "vaskaro: video written to %s: %llu frames at %.3f fps, %.2f s, %dx%d\n", video.path.c_str(),
               static_cast<unsigned long long>(frames), fps, static_cast<double>(frames) / fps, video.width, video.height);
}

}  // namespace

bool Start(const VideoSettings& settings, replay::Screen& screen, std::string& error) {
  video = settings;
  frames = 0;
  shownPercent = -1;
  progress = ::isatty(STDERR_FILENO) != 0;
  const bool gif = video.path.size() >= 4 && video.path.compare(video.path.size() - 4, 4, ".gif") == 0;
  // Whole-number nearest-neighbour enlargement first, so that pixels stay sharp, then a smooth
  // scale to the 4:3 picture.
  const int kx = (video.width + kPictureWidth - 1) / kPictureWidth;
  const int ky = (video.height + kPictureHeight - 1) / kPictureHeight;
  std::string filter = "scale=" + std::to_string(kPictureWidth * kx) + ":" + std::to_string(kPictureHeight * ky) +
                       ":flags=neighbor,scale=" + std::to_string(video.width) + ":" + std::to_string(video.height) +
                       ":flags=bicubic,setsar=1";
  if (gif) filter += ",split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse=dither=none";
  const std::string rate = std::to_string(kRateNumerator) + "/" + std::to_string(kRateDenominator * video.period);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size",
                                   std::to_string(kPictureWidth) + "x" + std::to_string(kPictureHeight),
                                   "-framerate", rate, "-i", "-", "-vf", filter};
  if (!gif) {
    for (const char* a : {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart"}) {
      args.emplace_back(a);
    }
  }
  args.push_back(video.path);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe(fds) != 0) {
    error = "cannot make a pipe to ffmpeg";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const int spawned = ::posix_spawnp(&ffmpeg, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (spawned != 0) {
    ::close(fds[1]);
    ffmpeg = -1;
    error = "cannot run ffmpeg (scripts/install-deps installs it)";
    return false;
  }
  std::signal(SIGPIPE, SIG_IGN);
  pipe = ::fdopen(fds[1], "w");
  screen.modeChanged = nullptr;
  screen.frame = Frame;
  screen.close = Close;
  return true;
}

}  // namespace hosts::video

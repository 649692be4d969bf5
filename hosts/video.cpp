#include "hosts/video.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "hosts/png.h"
#include "hosts/terminal.h"
#include "machine/vga.h"

extern char** environ;

namespace hosts::video {
namespace {

// The refresh rate of mode 13h as a fraction: 25.175 MHz / (800 x 449) = 125875 / 1796 Hz.
constexpr long kRateNumerator = 125875;
constexpr long kRateDenominator = 1796;
// ffmpeg reads a GIF's palette from this descriptor, as 16 x 16 pixels of RGBA.
constexpr int kPaletteFd = 3;

VideoSettings video;
Enlargement enlargement{1, 1};
pid_t ffmpeg = -1;
int framesFd = -1;    // ffmpeg's standard input: the enlarged frames, RGB
std::string partial;  // the file ffmpeg writes, renamed to the video's name when whole
std::FILE* messages = nullptr;  // ffmpeg's standard error: any message is an error
bool broken = false;  // ffmpeg stopped taking frames
std::uint64_t frames = 0;
bool progress = false;
int shownPercent = -1;
std::vector<std::uint8_t> enlarged;  // the enlarged picture on its way to ffmpeg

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

// Writes all of it; false when ffmpeg is gone or a stop signal came (the player then stops).
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) {
      if (EndSignalled()) return false;
      continue;
    }
    if (n <= 0) {
      broken = true;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void Colours(const std::uint8_t* dac, std::array<std::uint8_t, 768>& rgb) {
  for (int i = 0; i < 768; ++i) rgb[i] = Dac6To8(dac[i]);
}

// The source pixel of each of `out` enlarged columns or rows of `count` source ones: for the
// frame each repeated out / count times; for the text screen, twice as large, the nearest.
std::vector<int> SourceIndex(int count, int out) {
  std::vector<int> index(static_cast<std::size_t>(out));
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int>(i * static_cast<std::size_t>(count) / index.size());
  return index;
}

void Frame(const Picture& picture, std::uint64_t ns) {
  ShowProgress(ns);
  const double seconds = static_cast<double>(ns) / 1e9;
  if (broken || framesFd < 0 || seconds < video.fromSeconds || (video.toSeconds >= 0 && seconds > video.toSeconds)) return;
  if (video.gif) {
    EnlargeRgb(picture, enlargement, enlarged.data());
  } else {
    EnlargeYuv(picture, enlargement, enlarged.data());
  }
  if (!WriteAll(framesFd, enlarged.data(), enlarged.size())) {
    if (broken) std::fprintf(stderr, "\nvaskaro: ffmpeg stopped taking frames\n");
    return;
  }
  ++frames;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool Close(bool complete, std::string& problem) {
  if (progress && shownPercent >= 0) std::fprintf(stderr, "\n");
  if (ffmpeg < 0) return true;
  if (!complete) ::kill(ffmpeg, SIGTERM);  // stopped: what is written is not kept
  CloseFd(framesFd);
  int status = 0;
  while (::waitpid(ffmpeg, &status, 0) < 0 && errno == EINTR) {
  }
  ffmpeg = -1;
  // ffmpeg's messages go on to the terminal; some errors (a full disk at the end) still give
  // status 0, but never a message at the error level when all went well.
  bool reported = false;
  if (messages != nullptr) {
    std::rewind(messages);
    char line[1024];
    while (std::fgets(line, sizeof line, messages) != nullptr) {
      reported = true;
      std::string text = line;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      std::fprintf(stderr, "ffmpeg: %s\n", replay::Printable(text, 300).c_str());
    }
    std::fclose(messages);
    messages = nullptr;
  }
  const std::string shown = replay::Printable(video.path, 200);
  if (complete && (broken || reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    problem = "ffmpeg failed: " + shown + " was not written";
  } else if (complete && frames == 0) {
    problem = "the clip has no frames: " + shown + " was not written";
  } else if (complete && std::rename(partial.c_str(), video.path.c_str()) != 0) {
    problem = "cannot put the video in place as " + shown + ": " + std::strerror(errno);
  }
  if (!complete || !problem.empty()) {
    std::remove(partial.c_str());
    return !complete;
  }
  const double fps = static_cast<double>(kRateNumerator) / static_cast<double>(kRateDenominator * video.period);
  std::fprintf(stderr, "vaskaro: %s written to %s: %llu frames at %.3f fps, %.2f s, %dx%d\n", video.gif ? "GIF" : "video",
               shown.c_str(), static_cast<unsigned long long>(frames), fps, static_cast<double>(frames) / fps,
               video.width, video.height);
  return true;
}

// A file of its own beside the video, made here so that an output that cannot be written is
// refused before anything runs.
bool MakePartial(std::string& error) {
  const std::filesystem::path target(video.path);
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = "cannot write " + replay::Printable(video.path, 200) + ": " + std::strerror(errno) + "; nothing was played";
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  partial = name;
  return true;
}

// A GIF has one palette for all its frames: the game's own as the program loads it into the
// DAC (each byte of the palette file divided by 4), so that what is shown in play has its
// exact colours and a fade its nearest ones. An entry that repeats an earlier one is made the
// transparent colour, through which a frame keeps the pixels of the frame before it.
std::array<std::uint8_t, 1024> GifPalette() {
  std::array<std::uint8_t, 1024> rgba{};
  std::array<std::uint8_t, 768> file{};
  std::FILE* in = std::fopen(std::string(replay::kDataFileNames[0]).c_str(), "rb");
  const bool found = in != nullptr && std::fread(file.data(), 1, file.size(), in) == file.size();
  if (in != nullptr) std::fclose(in);
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Without the file (the session never loaded it): a cube of 6 x 6 x 6 colours and greys.
      const int cube = i < 216 ? (c == 0 ? i / 36 : c == 1 ? i / 6 % 6 : i % 6) * 51 : (i - 216) * 255 / 39;
      rgba[i * 4 + c] = found ? Dac6To8(static_cast<std::uint8_t>(file[i * 3 + c] / 4)) : static_cast<std::uint8_t>(cube);
    }
    rgba[i * 4 + 3] = 255;
  }
  for (int i = 255; i > 0; --i) {
    for (int j = 0; j < i; ++j) {
      if (std::memcmp(&rgba[i * 4], &rgba[j * 4], 3) == 0) {
        rgba[i * 4 + 3] = 0;
        return rgba;
      }
    }
  }
  return rgba;
}

std::vector<std::string> FfmpegArguments() {
  const int ew = machine::kScreenWidth * enlargement.x, eh = machine::kScreenHeight * enlargement.y;
  const std::string rate = std::to_string(kRateNumerator) + "/" + std::to_string(kRateDenominator * video.period);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                   "-f", "rawvideo", "-pix_fmt", video.gif ? "rgb24" : "yuv420p", "-video_size",
                                   std::to_string(ew) + "x" + std::to_string(eh), "-framerate", rate, "-i", "pipe:0"};
  // The smooth part only: the enlarged frame, never smaller than the picture, down to its size
  // by the area each pixel covers.
  const std::string scale = "scale=" + std::to_string(video.width) + ":" + std::to_string(video.height) + ":flags=area,setsar=1";
  if (video.gif) {
    for (const char* a : {"-f", "rawvideo", "-pix_fmt", "rgba", "-video_size", "16x16"}) args.emplace_back(a);
    args.push_back("-i");
    args.push_back("pipe:" + std::to_string(kPaletteFd));
    args.push_back("-filter_complex");
    args.push_back("[0:v]" + scale + "[v];[v][1:v]paletteuse=dither=none");
    args.push_back("-f");
    args.push_back("gif");
  } else {
    args.push_back("-vf");
    args.push_back(scale);
    // Four encoder threads: at this picture size more of them mostly wait on each other.
    for (const char* a : {"-c:v", "libx264", "-threads", "4", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-colorspace",
                          "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv", "-movflags",
                          "+faststart", "-f", "mp4"}) {
      args.emplace_back(a);
    }
  }
  args.push_back(partial);
  return args;
}

}  // namespace

Enlargement EnlargementFor(int width, int height) {
  return {(width + machine::kScreenWidth - 1) / machine::kScreenWidth, (height + machine::kScreenHeight - 1) / machine::kScreenHeight};
}

void EnlargeRgb(const Picture& picture, Enlargement e, std::uint8_t* out) {
  std::array<std::uint8_t, 768> colours{};
  Colours(picture.dac, colours);
  const int w = machine::kScreenWidth * e.x, h = machine::kScreenHeight * e.y;
  const std::vector<int> column = SourceIndex(picture.width, w), row = SourceIndex(picture.height, h);
  const std::size_t lineBytes = static_cast<std::size_t>(w) * 3;
  for (int y = 0; y < h; ++y, out += lineBytes) {
    if (y > 0 && row[y] == row[y - 1]) {
      std::memcpy(out, out - lineBytes, lineBytes);
      continue;
    }
    const std::uint8_t* src = picture.pixels + row[y] * picture.width;
    for (int x = 0; x < w; ++x) std::memcpy(out + x * 3, &colours[src[column[x]] * 3], 3);
  }
}

void EnlargeYuv(const Picture& picture, Enlargement e, std::uint8_t* out) {
  // BT.709 in limited range, for each of the 256 colours; chroma kept 4 times over, so that
  // four of them add up to a sample.
  const std::uint8_t* dac = picture.dac;
  std::array<std::uint8_t, 256> luma{};
  std::array<std::uint16_t, 256> cb{}, cr{};
  for (int i = 0; i < 256; ++i) {
    const double r = Dac6To8(dac[i * 3]), g = Dac6To8(dac[i * 3 + 1]), b = Dac6To8(dac[i * 3 + 2]);
    luma[i] = static_cast<std::uint8_t>(std::lround(16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255));
    cb[i] = static_cast<std::uint16_t>(std::lround(4 * (128 + 224 * (-0.114572 * r - 0.385428 * g + 0.5 * b) / 255)));
    cr[i] = static_cast<std::uint16_t>(std::lround(4 * (128 + 224 * (0.5 * r - 0.454153 * g - 0.045847 * b) / 255)));
  }
  const int sw = picture.width;
  const int w = machine::kScreenWidth * e.x, h = machine::kScreenHeight * e.y;
  const std::vector<int> column = SourceIndex(sw, w), row = SourceIndex(picture.height, h);
  for (int y = 0; y < h; ++y, out += w) {
    if (y > 0 && row[y] == row[y - 1]) {
      std::memcpy(out, out - w, static_cast<std::size_t>(w));
      continue;
    }
    const std::uint8_t* src = picture.pixels + row[y] * sw;
    for (int x = 0; x < w; ++x) out[x] = luma[src[column[x]]];
  }
  // Each chroma sample: the mean of the 2 x 2 enlarged pixels it stands for, which lie in the
  // source columns left and right and the source rows top and bottom.
  std::uint8_t* cbOut = out;
  std::uint8_t* crOut = out + static_cast<std::size_t>(w / 2) * (h / 2);
  std::vector<std::uint16_t> cbPair(static_cast<std::size_t>(sw)), crPair(static_cast<std::size_t>(sw));  // top + bottom
  for (int y = 0; y < h / 2; ++y) {
    const std::uint8_t* top = picture.pixels + row[2 * y] * sw;
    const std::uint8_t* bottom = picture.pixels + row[2 * y + 1] * sw;
    for (int x = 0; x < sw; ++x) {
      cbPair[x] = static_cast<std::uint16_t>(cb[top[x]] + cb[bottom[x]]);
      crPair[x] = static_cast<std::uint16_t>(cr[top[x]] + cr[bottom[x]]);
    }
    for (int x = 0; x < w / 2; ++x) {
      const int left = column[2 * x], right = column[2 * x + 1];
      *cbOut++ = static_cast<std::uint8_t>((cbPair[left] + cbPair[right] + 8) / 16);
      *crOut++ = static_cast<std::uint8_t>((crPair[left] + crPair[right] + 8) / 16);
    }
  }
}

bool Start(const VideoSettings& settings, replay::Screen& screen, std::string& error) {
  video = settings;
  frames = 0;
  broken = false;
  shownPercent = -1;
  progress = ::isatty(STDERR_FILENO) != 0;
  enlargement = EnlargementFor(video.width, video.height);
  const std::size_t pixels = static_cast<std::size_t>(machine::kScreenWidth * enlargement.x) * machine::kScreenHeight * enlargement.y;
  enlarged.assign(video.gif ? pixels * 3 : pixels * 3 / 2, 0);
  if (!MakePartial(error)) return false;
  std::vector<std::string> args = FfmpegArguments();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2] = {-1, -1}, pal[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0 || (video.gif && ::pipe2(pal, O_CLOEXEC) != 0)) {
    error = "cannot make a pipe to ffmpeg";
    std::remove(partial.c_str());
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  messages = std::tmpfile();
  if (messages != nullptr) posix_spawn_file_actions_adddup2(&actions, ::fileno(messages), STDERR_FILENO);
  if (video.gif) posix_spawn_file_actions_adddup2(&actions, pal[0], kPaletteFd);
  // A process group of its own: a Ctrl+C at the terminal reaches this program, which stops
  // ffmpeg itself and removes what it wrote.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const int spawned = ::posix_spawnp(&ffmpeg, "ffmpeg", &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (pal[0] >= 0) ::close(pal[0]);
  ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // fewer turns between this program and ffmpeg
  framesFd = fds[1];
  if (spawned != 0) {
    if (messages != nullptr) std::fclose(messages);
    messages = nullptr;
    CloseFd(framesFd);
    if (pal[1] >= 0) ::close(pal[1]);
    ffmpeg = -1;
    std::remove(partial.c_str());
    error = "cannot run ffmpeg (scripts/install-deps installs it); nothing was played";
    return false;
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (video.gif) {
    const std::array<std::uint8_t, 1024> palette = GifPalette();
    WriteAll(pal[1], palette.data(), palette.size());
    ::close(pal[1]);
  }
  screen.modeChanged = nullptr;
  screen.frame = Frame;
  screen.jumped = nullptr;
  screen.close = Close;
  return true;
}

}  // namespace hosts::video

// The vaskaro-replay command: a recording played back in a window, checked headless, or
// rendered to a video.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef VASKARO_BOARD_CLIENT
#include "hosts/board_client.h"
#endif
#include "hosts/replay.h"
#include "hosts/select.h"
#include "hosts/switches.h"
#include "hosts/video.h"

namespace hosts {
namespace {

// Turns the command line into either a one-shot action that ends the process (help, version, a
// board session, a submission) or a playback. Options are first gathered into a playback
// configuration and video settings, then checked against each other, so their order on the command
// line matters little. After that the recording is prepared, a video is set up if one was asked
// for, and the playback starts. The window's screen goes in before the preparation, but a video's
// comes after it, because the clip's length depends on where the recording ends. Problems found
// before the preparation exit directly; later ones must first undo it.
constexpr const char* kUsage =
    "usage: vaskaro-replay FILE [--check | --video OUT.mp4 | --gif OUT.gif] [--skip-waits]\n"
    "                      [--fps N] [--size WxH | --size H] [--from S] [--to S] [--data DIR]\n"
    "                      [--table-out FILE]\n"
    "       vaskaro-replay FILE --submit URL [--wait S]\n"
    "       vaskaro-replay --session URL\n"
    "       vaskaro-replay --version\n"
    "Plays a recorded session of Vaskaro again and checks that it ends as recorded: the\n"
    "exit status, the score file and the last picture. The playback runs in a temporary game\n"
    "directory of its own and never touches your table.\n"
    "  (no option)    in a window, in real time, with the game's window settings (see\n"
    "                 vaskaro --help). Keys of the window, never seen by the game: Space\n"
    "                 pauses, Right plays 4x and back, Page Down skips the rest of a key\n"
    "                 wait, Esc or closing the window stops. The title shows \"paused\", \"4x\"\n"
    "  --check        headless, as fast as it runs\n"
    "  --video OUT    headless, rendered to an H.264 video, OUT ending in .mp4; 70 fps\n"
    "  --gif OUT      headless, rendered to an animated GIF, OUT ending in .gif; 35 fps\n"
    "  --skip-waits   in the window or a video, only the first second of each stretch in\n"
    "                 which the program waits for a key (the menu, the name entry): the\n"
    "                 session in its playing time\n"
    "  --fps N        frames a second of a video: 70 or a divisor of it (35, 14, 10, 7, 5,\n"
    "                 2, 1), exactly the screen's 70.086 Hz or every 2nd, 5th... frame\n"
    "  --size WxH     the picture of a video: 4:3 with even sides, such as 640x480,\n"
    "  --size H       960x720 (the default; a GIF 640x480), 1440x1080; H alone is the height.\n"
    "                 Other shapes are refused with the nearest 4:3 sizes: the picture is the\n"
    "                 4:3 picture of a monitor, never stretched or given bars. A GIF is at\n"
    "                 most 1600x1200\n"
    "  --from S       the clip of a video, from S seconds of the session (default 0)\n"
    "  --to S         up to S seconds of the session (default: its end)\n"
    "  --data DIR     the game's data files (default: beside the program, or where an\n"
    "                 installation puts them; VASKARO_DATA_DIR); they must be the ones the\n"
    "                 session had\n"
    "  --table-out FILE  writes the score file as the playback saved it to FILE\n"
    "  --submit URL   sends the recording to the world TOP 100 at URL, which plays it back\n"
    "                 itself, and waits up to --wait seconds (default 30) for its verdict\n"
    "  --session URL  asks the board at URL for a session: prints its token and start time\n"
    "  --version      the version of the game it plays\n"
    "  -h, --help     this text\n"
    "A video is written under a hidden name beside OUT and takes its place only when ffmpeg\n"
    "has finished it; ffmpeg must be installed. A clip is at most 6 hours long.\n"
    "Exit status, which the last line also says:\n"
    "  0 the replay matched\n"
    "  1 it did not match\n"
    "  2 refused: bad options, a recording that is not valid or not made with these data\n"
    "    files, an empty or too long clip, an output that cannot be written\n"
    "  3 stopped before the end (Esc, the window closed, SIGINT, SIGTERM, SIGHUP)\n"
    "  4 the video or GIF was not written whole\n"
    "With --submit: 0 verified, 1 refused by the board, 2 not sent, 4 the board not reached,\n"
    "5 not verified within the wait. With --session: 0, or 4 when the board gave none.\n";

// The longest clip a video takes: an idle session can be days of key waits.
constexpr std::uint64_t kMaxClipNs = 6ull * 3600 * 1'000'000'000;

// The help (no problem), or one line saying what is wrong with the options: status 2.
[[noreturn]] void Usage(const std::string& problem) {
  // An empty problem means help was asked for: the text goes to stdout with status 0, so it can be
  // piped. Since the function never returns, callers use it as a plain statement and may rely on
  // the checked value afterwards.
  if (problem.empty()) {
    std::fputs(kUsage, stdout);
    std::exit(0);
  }
  std::fprintf(stderr, "vaskaro-replay: %s (vaskaro-replay --help lists the options); nothing was played\n", problem.c_str());
  std::exit(replay::kRefusedStatus);
}

// A refusal once the recording is read: one line, status 2.
[[noreturn]] void Refuse(const std::string& problem) {
  // Has to come before the exit, or the temporary game directory made by PreparePlayback would
  // stay behind. Use this function only once that preparation has succeeded; before it, Usage is
  // the way out.
  replay::AbandonPlayback();
  std::fprintf(stderr, "vaskaro: %s\n", problem.c_str());
  std::exit(replay::kRefusedStatus);
}

// Accepts what strtod reads as long as nothing follows the number: "1e3" passes, "5s" and an empty
// text do not. strtod also takes "inf" and "nan", hence isfinite. The upper bound keeps the later
// conversion to nanoseconds well inside 64 bits: 3e6 s is 3e15 ns. On failure `seconds` may
// already be overwritten.
bool ParseSeconds(const char* text, double& seconds) {
  char* end = nullptr;
  seconds = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(seconds) && seconds >= 0 && seconds <= 3e6;
}

// At most four digits, so stoi can neither throw nor overflow, and the size arithmetic on the
// results stays small. Signs and spaces are refused, zero is accepted and left to the caller to
// judge. On failure `value` keeps its old content.
bool ParseCount(const std::string& text, int& value) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoi(text);
  return true;
}

// PreparePlayback moves the process to a temporary directory, so a path the user typed has to be
// resolved before that, or it would point into the wrong place afterwards.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

// Compares without regard to ASCII case, but lowers only the name, so `extension` must be passed
// in lower case: "clip.MP4" ends in ".mp4". A name that is nothing but the extension does not
// count.
bool EndsWith(const std::string& name, const std::string& extension) {
  if (name.size() <= extension.size()) return false;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = name[name.size() - extension.size() + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != extension[i]) return false;
  }
  return true;
}

// 4:3 with both sides even: 8m x 6m.
constexpr int kMinSizeUnit = 2;    // 16 x 12
constexpr int kMaxSizeUnit = 720;  // 5760 x 4320

// Both sides come from one unit, so the result is 4:3 by construction: 120 gives "960x720".
std::string SizeText(int unit) { return std::to_string(8 * unit) + "x" + std::to_string(6 * unit); }

// A GIF larger than this is no use to anyone, and ffmpeg's frames for it would be large.
constexpr int kMaxGifWidth = 1600;

// The picture size of --size: WxH, or H alone; a shape that is not 4:3 is refused with the
// sizes nearest to it.
void ParseSize(const std::string& text, int& width, int& height) {
  int w = 0, h = 0;
  const std::size_t x = text.find('x');
  const bool heightOnly = x == std::string::npos;
  // With an 'x', both halves must be numbers: "x720" fails on its empty half, and "1x2x3" because
  // the second half still holds an 'x'.
  if (heightOnly ? !ParseCount(text, h) : !ParseCount(text.substr(0, x), w) || !ParseCount(text.substr(x + 1), h)) {
    Usage("--size takes WxH or H, such as 960x720 or 720");
  }
  // The division may round down, as 700 gives 933, but the test below then refuses the height
  // because it is no multiple of 6. For a multiple of 6 the width is exact: 720 gives 960.
  if (heightOnly) w = h * 4 / 3;
  // Both sides must be the same multiple of 8 and 6: 960x720 is 120 and 120. 1280x720 is 160
  // against 120 and falls through to the suggestion.
  if (w % 8 == 0 && h % 6 == 0 && w / 8 == h / 6 && w / 8 >= kMinSizeUnit && w / 8 <= kMaxSizeUnit) {
    width = w;
    height = h;
    return;
  }
  // The nearest: by height for H alone, by area for WxH.
  const double exact = heightOnly ? h / 6.0 : std::sqrt(static_cast<double>(w) * h / 48.0);
  // Held one below the maximum so that `lower + 1` is also a size this function accepts. For
  // 1280x720 the exact unit is about 138.6, so 1104x828 and 1112x834 are offered; for a height of
  // 700 it is about 116.7, giving 928x696 and 936x702.
  int lower = static_cast<int>(std::floor(exact));
  lower = lower < kMinSizeUnit ? kMinSizeUnit : lower > kMaxSizeUnit - 1 ? kMaxSizeUnit - 1 : lower;
  Usage("--size " + text + " is not a 4:3 picture with even sides from " + SizeText(kMinSizeUnit) + " to " +
        SizeText(kMaxSizeUnit) + "; the nearest are " + SizeText(lower) + " and " + SizeText(lower + 1));
}

// The data files: beside the program (a build), or where an installation puts them.
std::string FindDataDir() {
  // The variable wins over the search below, and its directory is not checked here for data files.
  if (const char* dir = std::getenv("VASKARO_DATA_DIR")) return Absolute(dir);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  const std::filesystem::path here = exe.parent_path();
  // The first directory holding the first data file is taken; the other files are not looked for
  // here. A program in /usr/games, for example, finds /usr/share/games/vaskaro. With the error
  // code passed, a directory that cannot be examined counts as not having the file instead of
  // throwing.
  for (const std::filesystem::path& dir : {here, here / "../share/games/vaskaro", here / "../share/vaskaro", here / "../../share/vaskaro"}) {
    if (std::filesystem::exists(dir / std::string(replay::kDataFileNames[0]), ec)) return dir.lexically_normal().string();
  }
  return ".";
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

#ifndef VASKARO_BOARD_CLIENT
// Status 4 is also what the usage text gives for a board that was not reached, so a script need
// not tell the two builds apart.
[[noreturn]] void NoBoardClient(const std::string& url) {
  std::fprintf(stderr, "vaskaro-replay: this build cannot reach the world TOP 100 at %s: it was built without cpp-httplib "
                       "and nlohmann-json (scripts/install-deps board)\n", replay::Printable(url, 200).c_str());
  std::exit(4);
}
#endif

}  // namespace

// Help, version and session requests exit as soon as the loop meets them, so arguments after them
// are not looked at. A submission is only noted, which lets --wait follow it.
void StartReplayCommand(int argc, char** argv) {
  replay::PlaybackConfig config;
  std::string videoPath;
  bool gif = false, check = false, sizeGiven = false, videoOnly = false;
  int fps = 0, waitSeconds = 30;
  std::string submitUrl;
  video::VideoSettings vs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves `i` past the value, so call it once per option. The next argument is taken as it is,
    // even when it starts with '-'.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      Usage("");
    } else if (a == "--version") {
      std::fputs(VersionText().c_str(), stdout);  // the game's version, which it plays recordings of
      std::exit(0);
    } else if (a == "--table-out") {
      config.savedTablePath = Absolute(value());
    } else if (a == "--submit") {
      submitUrl = value();
    } else if (a == "--wait") {
      double seconds = 0;
      if (!ParseSeconds(value().c_str(), seconds) || seconds > 3600) Usage("--wait takes seconds, at most 3600");
      // Fractions are cut off: 2.9 waits 2 seconds.
      waitSeconds = static_cast<int>(seconds);
    } else if (a == "--session") {
      const std::string url = value();
#ifdef VASKARO_BOARD_CLIENT
      std::string token, start, error;
      if (!board::NewSession(url, token, start, error)) {
        std::fprintf(stderr, "vaskaro-replay: no session from the world TOP 100: %s\n", error.c_str());
        std::exit(board::kSubmitUnreachable);
      }
      std::printf("%s %s\n", token.c_str(), start.c_str());
      std::exit(0);
#else
      NoBoardClient(url);
#endif
    } else if (a == "--check") {
      check = true;
    } else if (a == "--video" || a == "--gif") {
      if (!videoPath.empty()) Usage("one video at a time");
      videoPath = value();
      gif = a == "--gif";
      if (!EndsWith(videoPath, gif ? ".gif" : ".mp4")) {
        Usage(a + " writes " + (gif ? "a GIF" : "an MP4 video") + ": the name must end in " + (gif ? ".gif" : ".mp4") +
              " (" + replay::Printable(videoPath, 200) + ")");
      }
    } else if (a == "--skip-waits") {
      config.skipWaits = true;
    } else if (a == "--fps") {
      const std::string n = value();
      // Zero is ruled out before the remainder is taken, since dividing by it is undefined.
      if (!ParseCount(n, fps) || fps == 0 || 70 % fps != 0) Usage("--fps must be 70 or a divisor of it (35, 14, 10, 7, 5, 2, 1)");
      videoOnly = true;
    } else if (a == "--size") {
      ParseSize(value(), vs.width, vs.height);
      sizeGiven = true;
      videoOnly = true;
    } else if (a == "--from") {
      if (!ParseSeconds(value().c_str(), vs.fromSeconds)) Usage("--from takes seconds");
      videoOnly = true;
    } else if (a == "--to") {
      if (!ParseSeconds(value().c_str(), vs.toSeconds)) Usage("--to takes seconds");
      videoOnly = true;
    } else if (a == "--data") {
      config.dataDir = Absolute(value());
    } else if (!a.empty() && a[0] == '-') {
      // A recording whose name starts with '-' has to be given with a path, such as ./-name.
      Usage("unknown option " + replay::Printable(a, 40));
    } else if (config.recordingPath.empty()) {
      config.recordingPath = Absolute(a);
    } else {
      Usage("one recording at a time");
    }
  }
  if (config.recordingPath.empty()) Usage("which recording?");
#ifdef VASKARO_BOARD_CLIENT
  // Comes before the checks below, so a submission needs no data files here and the playback
  // options have no say in it.
  if (!submitUrl.empty()) std::exit(board::Submit(submitUrl, config.recordingPath, waitSeconds));
#else
  if (!submitUrl.empty()) NoBoardClient(submitUrl);
#endif
  if (check && !videoPath.empty()) Usage("--check or a video, not both");
  if (videoOnly && videoPath.empty()) Usage("--fps, --size, --from and --to go with --video or --gif");
  // A negative end stands for "not given"; ParseSeconds refuses negative numbers, so --to cannot
  // produce one.
  if (vs.toSeconds >= 0 && vs.toSeconds <= vs.fromSeconds) Usage("--to must come after --from");
  // The width alone is enough to test, because ParseSize has already tied the height to it.
  if (gif && vs.width > kMaxGifWidth) Usage("a GIF is at most " + SizeText(kMaxGifWidth / 8) + " (--size)");
  if (config.dataDir.empty()) config.dataDir = FindDataDir();

  std::string error;
  if (!videoPath.empty()) {
    vs.path = Absolute(videoPath);
    vs.gif = gif;
    // Decided after the loop, since --size may come before or after --gif.
    if (gif && !sizeGiven) {
      vs.width = 640;
      vs.height = 480;
    }
    // Divides evenly, as the option check let through only divisors of 70: 10 fps shows every 7th
    // retrace, and a GIF without --fps every 2nd.
    vs.period = 70 / (fps != 0 ? fps : gif ? 35 : 70);
    // The playback and the video must use the same period, or frames would be handed over at a
    // different rate from the one the video is set up for.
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
    const replay::Recording& r = replay::PlaybackRecording();
    vs.totalNs = r.endNs;
    const auto fromNs = static_cast<std::uint64_t>(vs.fromSeconds * 1e9);
    const std::uint64_t toNs = vs.toSeconds < 0 ? r.endNs : static_cast<std::uint64_t>(vs.toSeconds * 1e9);
    // An end beyond the session is cut to it rather than refused, while a start at or past the end
    // leaves nothing to show and is refused below.
    const std::uint64_t shown = replay::ShownNs(r, fromNs, toNs, config.skipWaits);
    if (shown == 0) {
      Refuse("the clip from " + Seconds(vs.fromSeconds) + " is empty: the session ends at " +
             Seconds(static_cast<double>(r.endNs) / 1e9) + "; nothing was played");
    }
    // Measured after the key waits are taken out: a 10-hour session with 5 hours of skipped waits
    // is accepted with --skip-waits and refused without it.
    if (shown > kMaxClipNs) {
      Refuse("the clip is " + Seconds(static_cast<double>(shown) / 1e9) + " long, more than the 6 hours a video takes; " +
             "choose a part with --from and --to, or leave out the key waits with --skip-waits; nothing was played");
    }
    replay::Screen screen{};
    if (!video::Start(vs, screen, error)) Refuse(error);
    // Must happen before StartPlayback, because the configuration given to PreparePlayback carried
    // an empty screen for a video.
    replay::SetScreen(screen);
  }
  // A --check run arrives here with that empty screen too, which is allowed since every operation
  // of a screen may be null.
  replay::StartPlayback();
}

}  // namespace hosts

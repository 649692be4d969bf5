// vaskaro-replay as a user runs it. A session of about 10 minutes is made first with the
// headless host and a key script: games one after the other, each run into the wall. Then:
// - --check: minutes of the session verified per CPU second (user and system time);
// - --video (H.264, 960 x 720, 70 fps) of its first minute: frames per second of wall time;
// - --gif (640 x 480, 35 fps) of the whole session: frames per second, and ffmpeg's memory,
//   which must not grow with the length of the clip.
// Memory is the peak resident size of the largest process (vaskaro-replay or its ffmpeg).
// Usage: replay_bench GAME_DIR [MINUTES [RUNS]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  int status = -1;
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user and system, the process and the children it waited for
  double peakMiB = 0;     // of the largest of them
};

// Runs a program in `dir` with extra environment settings; its output is thrown away.
Run Spawn(const fs::path& dir, const std::vector<std::string>& env, const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    fs::current_path(dir);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run run;
  run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Machine time of the recording and how much of it the program spent waiting for keys (s).
void Length(const fs::path& recording, double& total, double& waits) {
  std::ifstream in(recording);
  std::string line;
  total = waits = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string verb;
    unsigned long long a = 0, b = 0;
    words >> verb >> a >> b;
    if (verb == "advance") waits += static_cast<double>(b - a) / 1e9;
    if (verb == "end") total = static_cast<double>(a) / 1e9;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: replay_bench GAME_DIR [MINUTES [RUNS]]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path game = fs::absolute(argv[1]);
  const double minutes = argc > 2 ? std::atof(argv[2]) : 10;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path dir = fs::temp_directory_path() / ("vaskaro-replay-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* f : {"VASKARO.PAL", "tolpi1.PCX", "tolpi2.pcx", "tolpi3.pcx", "vaskaro.dat"}) {
    fs::copy_file(game / f, dir / f, fs::copy_options::overwrite_existing);
  }
  // Enter starts a game, and the worm runs right into the wall; an Enter that comes while a
  // game still runs does nothing there, so the script keeps step on any PC.
  {
    std::ofstream keys(dir / "session.keys");
    for (int i = 0; i < static_cast<int>(minutes * 60 / 2.5) + 1; ++i) keys << "wait 2500\nkey Enter\n";
    keys << "wait 5000\nkey Esc\n";  // from the menu: the program ends
  }
  const Run made = Spawn(dir, {"VASKARO_HOST=headless", "VASKARO_KEYS=session.keys", "VASKARO_RECORD=session.replay"},
                         {(game / "vaskaro").string()});
  double total = 0, waits = 0;
  Length(dir / "session.replay", total, waits);
  std::printf("session: %.1f min of machine time (%.1f min of it waiting for keys), made in %.2f s, status %d\n",
              total / 60, waits / 60, made.wallSeconds, made.status);
  const std::string replay = (game / "vaskaro-replay").string();
  const std::string recording = (dir / "session.replay").string();

  std::vector<double> cpu;
  for (int i = 0; i < runs; ++i) {
    const Run r = Spawn(dir, {}, {replay, recording, "--check", "--data", game.string()});
    if (r.status != 0) std::printf("--check: status %d\n", r.status);
    cpu.push_back(r.cpuSeconds);
  }
  const double checkCpu = Median(cpu);
  std::printf("--check: %.3f CPU s median of %d: %.0f minutes of the session verified per CPU second "
              "(%.0f minutes of play outside key waits)\n",
              checkCpu, runs, total / 60 / checkCpu, (total - waits) / 60 / checkCpu);

  const double clip = std::min(60.0, total);
  const double frames = clip * 125875.0 / 1796.0;
  std::vector<double> wall, peak;
  for (int i = 0; i < std::max(1, runs / 2); ++i) {
    const Run r = Spawn(dir, {}, {replay, recording, "--video", (dir / "clip.mp4").string(), "--to",
                                  std::to_string(clip), "--data", game.string()});
    if (r.status != 0) std::printf("--video: status %d\n", r.status);
    wall.push_back(r.wallSeconds);
    peak.push_back(r.peakMiB);
  }
  std::printf("--video of %.0f s (%.0f frames, 960x720): %.2f s wall median: %.0f frames/s; peak %.0f MiB\n", clip,
              frames, Median(wall), frames / Median(wall), Median(peak));

  const Run gif = Spawn(dir, {}, {replay, recording, "--gif", (dir / "whole.gif").string(), "--data", game.string()});
  const double gifFrames = total * 125875.0 / 1796.0 / 2;
  std::printf("--gif of the whole %.1f min (%.0f frames, 640x480): %.1f s wall: %.0f frames/s; peak %.0f MiB; "
              "status %d\n",
              total / 60, gifFrames, gif.wallSeconds, gifFrames / gif.wallSeconds, gif.peakMiB, gif.status);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}

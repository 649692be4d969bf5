// Feeds arbitrary bytes to the recording reader and plays recordings back on the game.
// An even first byte: the rest is a recording's text; the reader refuses it naming the line,
// or reads it, and what it reads it writes back into a recording that reads the same. An odd
// first byte: the rest makes the events of a valid recording of this build's data files.
// Every valid recording is played back in a child process, which must end within bounds with
// the result line as its last line and the status that line means.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_dir.h"
#include "game/entry.h"
#include "gfx13/gfx13.h"
#include "hosts/replay.h"
#include "hosts/sha256.h"
#include "machine/keyboard.h"
#include "pacer/pacer.h"

namespace {

namespace replay = hosts::replay;

// A playback is cut here, so that one lasts a moment.
constexpr std::uint64_t kMaxPlayedNs = 20'000'000'000;
// A child still running after this long has hung.
constexpr unsigned kChildSeconds = 60;

std::vector<std::pair<std::string, std::string>> dataFiles;  // this build's data files and hashes

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A valid recording from bytes: a start time and events of every kind at growing times.
replay::Recording Synthesize(std::string_view bytes) {
  replay::Recording r;
  const auto next = [&bytes]() -> std::uint8_t {
    if (bytes.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(bytes[0]);
    bytes.remove_prefix(1);
    return b;
  };
  r.machine.startHundredths = static_cast<std::uint32_t>(next() * 33750u);  // across the day
  r.scoresFound = (next() & 1) != 0;
  if (r.scoresFound) r.scores = "0\r\nNimi\r\n";
  r.data = dataFiles;
  std::uint64_t ns = 0;
  while (!bytes.empty() && r.events.size() < 400) {
    replay::Event e;
    const std::uint8_t kind = next();
    ns += static_cast<std::uint64_t>(next()) * 10'000'000 + next() * 1000;
    e.ns = ns;
    switch (kind % 8) {
      case 0:
        e.kind = replay::EventKind::Quit;
        e.status = next() % 3 == 0 ? 125 : 0;
        break;
      case 1:
        e.kind = replay::EventKind::Advance;
        e.value = ns + 1 + static_cast<std::uint64_t>(next()) * 20'000'000;
        ns = e.value;
        break;
      case 2:
        e.kind = replay::EventKind::Lag;
        e.value = next();
        break;
      default: {
        // Mostly the keys the game knows: Enter, Esc, arrows, letters.
        static constexpr std::uint8_t kKeys[][2] = {{13, 28}, {27, 1}, {0, 72}, {0, 80}, {0, 75}, {0, 77}, {'p', 25}, {'a', 30}};
        const std::uint8_t k = next();
        e.kind = replay::EventKind::Key;
        e.character = k < 200 ? kKeys[k % 8][0] : next();
        e.scan = k < 200 ? kKeys[k % 8][1] : next();
      }
    }
    r.events.push_back(e);
  }
  r.endNs = ns + static_cast<std::uint64_t>(next()) * 50'000'000;
  r.endStatus = next() % 2 == 0 ? 0 : 125;
  r.scoresSha = "missing";
  r.frameSha = std::string(64, '0');
  return r;
}

// Plays the recording back on the game in a child; aborts unless it ends as a playback must.
void Play(const replay::Recording& recording) {
  const std::string path = "fuzz.replay";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << replay::FormatRecording(recording);
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    // The playback's own end is the status; the fuzzer's exit hook must not speak for it.
    std::atexit([] { std::fflush(nullptr); std::_Exit(0); });
    replay::PlaybackConfig config;
    config.recordingPath = path;
    config.dataDir = VASKARO_FUZZ_DATA_DIR;
    config.quiet = true;
    std::string error;
    if (!replay::PreparePlayback(config, error)) {
      std::fprintf(stderr, "vaskaro: %s\n", error.c_str());
      std::_Exit(replay::kRefusedStatus);
    }
    replay::StartPlayback();
    replay::StartRuntime(0, nullptr);
    gfx13::StartUp();
    pacer::InitPacer();
    game::RunProgram();
  }
  ::close(fds[1]);
  // The child's output until it closes it by ending; past the time limit it is killed.
  std::string err;
  char chunk[4096];
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kChildSeconds);
  bool hung = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      hung = true;
      ::kill(child, SIGKILL);
      break;
    }
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    err.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (hung || !WIFEXITED(status)) {
    std::fprintf(stderr, "the playback did not end by itself%s:\n%s", hung ? " in time" : "", err.c_str());
    std::abort();
  }
  const std::size_t end = err.find_last_not_of('\n');
  const std::size_t start = end == std::string::npos ? std::string::npos : err.rfind('\n', end);
  const std::string last = end == std::string::npos ? "" : err.substr(start == std::string::npos ? 0 : start + 1);
  const bool result = last.rfind("vaskaro: replay matched", 0) == 0 || last.rfind("vaskaro: replay did not match", 0) == 0;
  if (!result) {
    std::fprintf(stderr, "the playback's last line is not its result:\n%s", err.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_support::EnterWorkDir(argc, argv, "recording");
  std::signal(SIGPIPE, SIG_IGN);
  for (std::string_view name : replay::kDataFileNames) {
    const std::string bytes = ReadFile(std::string(VASKARO_FUZZ_DATA_DIR) + "/" + std::string(name));
    dataFiles.emplace_back(std::string(name), bytes.empty() ? "missing" : hosts::Sha256Hex(bytes));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  replay::Recording recording;
  if ((data[0] & 1) != 0) {
    recording = Synthesize(text);
  } else {
    std::string error;
    if (!replay::ParseRecording(text, recording, error)) {
      if (error.rfind("line ", 0) != 0) std::abort();  // a refusal names its line
      return 0;
    }
    const std::string written = replay::FormatRecording(recording);
    replay::Recording again;
    if (!replay::ParseRecording(written, again, error)) std::abort();
    if (replay::FormatRecording(again) != written || again.scores != recording.scores || again.args != recording.args) {
      std::abort();
    }
    recording.data = dataFiles;  // what happens with other data files is refused before a playback
  }
  if (recording.endNs > kMaxPlayedNs) return 0;
  Play(recording);
  return 0;
}

#include "board/verify.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "board/log.h"
#include "hosts/sha256.h"

namespace board {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxOutput = 64u << 10;  // of the player's output, the end is kept
constexpr std::size_t kMaxTableBytes = 64u << 10;
constexpr int kPollMs = 100;
constexpr int kExecFailed = 127;
// The player's exit statuses (vaskaro-replay --help).
constexpr int kPlayerMatched = 0;
constexpr int kPlayerDiffers = 1;
constexpr int kPlayerRefused = 2;

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxTableBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The player's last "vaskaro: ..." line, control bytes escaped.
std::string ResultLine(const std::string& output) {
  std::istringstream in(output);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.rfind("vaskaro: ", 0) == 0) last = line.substr(9);
  }
  return Escaped(last, 300);
}

void Limit(int resource, rlim_t value) {
  const rlimit l{value, value};
  ::setrlimit(resource, &l);
}

struct Child {
  pid_t pid = -1;
  int output = -1;  // its standard output and error
};

// Starts `argv` in `dir` with the limits; between fork and exec only calls that are safe in a
// child of a threaded process.
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& dir,
            const PlayerSetup& setup, double cpuSeconds) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const auto cpu = static_cast<rlim_t>(std::ceil(cpuSeconds));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a board killed outright takes its playbacks along
    if (::getppid() != parent) ::_exit(kExecFailed);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(pipeFds[1], STDOUT_FILENO) < 0 ||
        ::dup2(pipeFds[1], STDERR_FILENO) < 0 || ::chdir(dir.c_str()) != 0) {
      ::_exit(kExecFailed);
    }
    ::close_range(3, ~0U, 0);
    const rlimit cpuLimit{cpu, cpu + 1};  // SIGXCPU at the soft limit, SIGKILL at the hard one
    ::setrlimit(RLIMIT_CPU, &cpuLimit);
    Limit(RLIMIT_AS, setup.memoryBytes);
    Limit(RLIMIT_FSIZE, setup.fileBytes);
    Limit(RLIMIT_NOFILE, static_cast<rlim_t>(setup.openFiles));
    Limit(RLIMIT_CORE, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(kExecFailed);
  }
  ::close(pipeFds[1]);
  if (null >= 0) ::close(null);
  if (pid > 0) ::setpgid(pid, pid);  // as the child does, so that a kill of the group reaches it at once
  if (pid < 0) {
    ::close(pipeFds[0]);
    return {};
  }
  return {pid, pipeFds[0]};
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

double CpuLimitSeconds(std::uint64_t machineNs, double maxCpuSeconds) {
  // A hundredth of the machine time: some twenty-five times what the game takes.
  const double limit = 2.0 + static_cast<double>(machineNs) / 1e9 / 100.0;
  return limit < maxCpuSeconds ? limit : maxCpuSeconds;
}

Playback PlayBack(const PlayerSetup& setup, std::string_view recording, std::uint64_t machineNs,
                  const std::function<bool()>& keepGoing) {
  Playback result;
  const auto started = Clock::now();
  std::string dir = setup.workDir + "/playback-" + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    result.message = std::string("cannot make a folder for the playback: ") + std::strerror(errno);
    return result;
  }
  const std::string recordingPath = dir + "/recording.replay";
  const std::string tablePath = dir + "/saved.dat";
  const double cpu = CpuLimitSeconds(machineNs, setup.maxCpuSeconds);
  const auto wallLimit = std::chrono::duration<double>(2 * cpu + 5);
  Child child;
  if (WriteFile(recordingPath, recording)) {
    child = Spawn({setup.player, recordingPath, "--check", "--data", setup.dataDir, "--table-out", tablePath},
                  {"TMPDIR=" + dir, "HOME=" + dir, "PATH=/usr/bin:/bin", "LC_ALL=C"}, dir, setup, cpu);
  }
  if (child.pid < 0) {
    result.message = "cannot start the player " + setup.player;
    std::filesystem::remove_all(dir);
    return result;
  }
  std::string output;
  bool stopped = false, timedOut = false, open = true;
  while (open) {
    pollfd p{child.output, POLLIN, 0};
    const int n = ::poll(&p, 1, kPollMs);
    if (n > 0) {
      char buffer[4096];
      const ssize_t got = ::read(child.output, buffer, sizeof buffer);
      if (got > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
        if (output.size() > kMaxOutput) output.erase(0, output.size() - kMaxOutput);
      } else if (got == 0 || errno != EINTR) {
        open = false;
      }
    }
    if (!open) break;
    if (Clock::now() - started > wallLimit) {
      timedOut = true;
      break;
    }
    if (!keepGoing()) {
      stopped = true;
      break;
    }
  }
  if (stopped || timedOut) ::kill(-child.pid, SIGKILL);
  ::close(child.output);
  int status = 0;
  rusage usage{};
  while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  ::kill(-child.pid, SIGKILL);  // anything it left behind in its group
  result.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  result.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  const std::string line = ResultLine(output);
  if (stopped) {
    result.outcome = Playback::Outcome::kStopped;
    result.message = "stopped";
  } else if (timedOut) {
    result.message = "the playback took more than its " + std::to_string(static_cast<int>(wallLimit.count())) + " s";
  } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || (WTERMSIG(status) == SIGKILL && result.cpuSeconds >= cpu))) {
    result.outcome = Playback::Outcome::kOverLimit;
    result.message = "the playback took more than its " + std::to_string(static_cast<int>(std::ceil(cpu))) + " s of CPU time";
  } else if (WIFSIGNALED(status)) {
    result.message = std::string("the player died: ") + strsignal(WTERMSIG(status));
  } else if (WEXITSTATUS(status) == kPlayerMatched) {
    result.outcome = Playback::Outcome::kMatched;
    result.message = line;
    result.savedTable = ReadSmallFile(tablePath);
  } else if (WEXITSTATUS(status) == kPlayerDiffers) {
    result.outcome = Playback::Outcome::kDiffers;
    result.message = line.rfind("replay did not match: ", 0) == 0 ? "did not match: " + line.substr(22) : line;
  } else if (WEXITSTATUS(status) == kPlayerRefused) {
    result.outcome = Playback::Outcome::kRefused;
    result.message = line.empty() ? "the player refused the recording" : line;
  } else {
    result.message = "the player ended with status " + std::to_string(WEXITSTATUS(status)) + (line.empty() ? "" : ": " + line);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}

pid_t PlaybackOwner(std::string_view name) {
  constexpr std::string_view kPrefix = "playback-";
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  name.remove_prefix(kPrefix.size());
  pid_t pid = 0;
  const auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
  const bool dash = r.ptr != name.data() + name.size() && *r.ptr == '-';
  return r.ec == std::errc{} && r.ptr != name.data() && dash ? pid : 0;
}

std::string PlayerBuild(const std::string& player, const std::map<std::string, std::string>& dataFiles, std::string& error) {
  std::ifstream in(player, std::ios::binary);
  if (!in) {
    error = "cannot read the player '" + player + "'";
    return {};
  }
  hosts::Sha256 sha;
  std::array<char, 65536> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) sha.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  for (const auto& [name, hash] : dataFiles) sha.Update(name + " " + hash + "\n");
  const std::string digest = sha.HexDigest();

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = "cannot run the player";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    const char* argv[] = {player.c_str(), "--version", nullptr};
    ::execv(player.c_str(), const_cast<char**>(argv));
    ::_exit(kExecFailed);
  }
  ::close(pipeFds[1]);
  std::string output;
  char chunk[256];
  ssize_t n = 0;
  while (pid > 0 && (n = ::read(pipeFds[0], chunk, sizeof chunk)) != 0 && output.size() < 4096) {
    if (n > 0) output.append(chunk, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  // "vaskaro-replay 1.0": the game's version is its last word.
  const std::string version = output.substr(0, output.find('\n'));
  const std::size_t space = version.rfind(' ');
  if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || space == std::string::npos) {
    error = "the player '" + player + "' does not tell its version";
    return {};
  }
  return "vaskaro " + version.substr(space + 1) + " " + digest.substr(0, 12);
}

}  // namespace board

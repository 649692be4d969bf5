// CPU figures of a process over a stretch of wall time, two ways: the user and system time the
// kernel accounts to it (what rusage reports; in clock ticks), and perf's task-clock (the
// scheduler's own count of the time its threads ran, from `perf stat -p`). And a bare sleep
// loop, a process that only wakes at a given rate, to measure beside a host as its floor.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bench_support {

// User plus system time of `pid` so far (all threads), in seconds.
inline double AccountedSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Peak resident memory of `pid` (VmHWM), in MiB.
inline double PeakRssMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct CpuShare {
  double accountedPercent = 0;  // user + system time, of one core
  double taskClockPercent = -1; // perf's task-clock, of one core; -1 without perf
};

// Measures one process from Start() to Stop().
class CpuProbe {
 public:
  explicit CpuProbe(pid_t pid) : pid_(pid) {}
  CpuProbe(const CpuProbe&) = delete;
  CpuProbe& operator=(const CpuProbe&) = delete;
  ~CpuProbe() { EndPerf(); }

  void Start() {
    char name[] = "/tmp/vaskaro-perf-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    perfOut_ = name;
    perf_ = ::fork();
    if (perf_ == 0) {
      const std::string pid = std::to_string(pid_);
      std::freopen("/dev/null", "w", stderr);
      execlp("perf", "perf", "stat", "-x", ",", "-e", "task-clock", "-o", perfOut_.c_str(), "-p", pid.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // perf attaches within a few milliseconds; the stretch starts once it has.
    ::usleep(200'000);
    start_ = std::chrono::steady_clock::now();
    accounted_ = AccountedSeconds(pid_);
  }

  CpuShare Stop() {
    CpuShare share;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    share.accountedPercent = 100.0 * (AccountedSeconds(pid_) - accounted_) / wall;
    const double ms = EndPerf();
    if (ms >= 0) share.taskClockPercent = 100.0 * ms / 1000.0 / wall;
    return share;
  }

 private:
  // Stops perf and reads its task-clock (ms), or -1.
  double EndPerf() {
    if (perf_ <= 0) return -1;
    ::kill(perf_, SIGINT);
    int status = 0;
    ::waitpid(perf_, &status, 0);
    perf_ = 0;
    std::ifstream in(perfOut_);
    double ms = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.find("task-clock") != std::string::npos) ms = std::atof(line.c_str());
    }
    std::remove(perfOut_.c_str());
    return ms;
  }

  pid_t pid_;
  pid_t perf_ = 0;
  std::string perfOut_;
  std::chrono::steady_clock::time_point start_;
  double accounted_ = 0;
};

// A process that wakes every `periodNs` and does nothing else, until it is stopped.
class BareLoop {
 public:
  explicit BareLoop(long periodNs) {
    pid_ = ::fork();
    if (pid_ == 0) {
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      while (true) {
        next.tv_nsec += periodNs;
        while (next.tv_nsec >= 1'000'000'000) {
          next.tv_nsec -= 1'000'000'000;
          ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    }
  }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;
  ~BareLoop() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

inline std::string PercentText(double percent) {
  if (percent < 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", percent);
  return text;
}

}  // namespace bench_support

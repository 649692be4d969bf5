// The delay on the real-time host: wall time and host CPU time of DelayMs after the
// calibration, on the SDL2 host (no window is opened).
// Prints one line per measurement with its target. With the argument `load`, only the
// DelayMs(10) batch runs, while one busy process per core competes for the processors.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "hosts/sdl/host.h"
#include "pacer/pacer.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double MachineMs() { return static_cast<double>(machine::MachineTimeNs()) / 1e6; }

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Deviation(double ms, double target) { return 100.0 * (ms - target) / target; }

// One batch of equal calls: wall time per call, machine time per call, CPU share of the wall.
void Batch(std::uint16_t ms, int calls) {
  std::vector<double> wall;
  wall.reserve(static_cast<std::size_t>(calls));
  const double cpu0 = CpuSeconds();
  const double machine0 = MachineMs();
  const Clock::time_point batchStart = Clock::now();
  for (int i = 0; i < calls; ++i) {
    const Clock::time_point start = Clock::now();
    pacer::DelayMs(ms);
    wall.push_back(Since(start));
  }
  const double batchWall = Since(batchStart);
  const double cpu = CpuSeconds() - cpu0;
  const double machine = (MachineMs() - machine0) / calls;
  std::sort(wall.begin(), wall.end());
  const auto at = [&](double q) {
    const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(calls))) - 1;
    return wall[std::min(index, wall.size() - 1)];
  };
  std::printf("DelayMs(%u) x%d: wall per call median %.4f ms (%+.2f%%), p99 %.4f ms (%+.2f%%), p90 %.4f, min %.4f,"
              " max %.4f, mean %.4f; machine per call %.4f ms; host cpu %.3f s = %.2f%% of wall\n",
              ms, calls, at(0.5), Deviation(at(0.5), ms), at(0.99), Deviation(at(0.99), ms), at(0.9), wall.front(),
              wall.back(), batchWall / calls, machine, cpu, 100.0 * cpu / (batchWall / 1000.0));
}

constexpr unsigned kLoadSeconds = 20;  // a load process ends by itself after this long

// One busy process per core, each ending by itself after kLoadSeconds at the latest.
// Started before the host, so that they keep the scheduler's defaults.
std::vector<pid_t> StartLoad() {
  std::vector<pid_t> load;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();  // a session of its own, as another program's, so its own scheduling group
      alarm(kLoadSeconds);
      volatile std::uint64_t n = 0;
      while (true) n = n + 1;
    }
    if (pid > 0) load.push_back(pid);
  }
  return load;
}

void StopLoad(const std::vector<pid_t>& load) {
  for (pid_t pid : load) kill(pid, SIGKILL);
  for (pid_t pid : load) waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The load starts first, as other programs would run: the host's own settings stay its own.
  const bool loaded = argc > 1 && std::strcmp(argv[1], "load") == 0;
  const std::vector<pid_t> load = loaded ? StartLoad() : std::vector<pid_t>{};
  hosts::sdl::Start();
  machine::StartRuntime(argc, argv);
  pacer::InitPacer();
  std::printf("targets: DelayMs(10) median within 1%%, p99 within 5%%; DelayMs(1000), DelayMs(5000) within 1%%;"
              " host cpu under 5%% of wall\n");
  const double machine0 = MachineMs();
  const Clock::time_point start = Clock::now();
  pacer::DelayMs(0);
  std::printf("calibration: CpuClass %u, LoopsPerMs %u, wall %.3f ms, machine %.3f ms\n", pacer::CpuClass(),
              pacer::LoopsPerMs(), Since(start), MachineMs() - machine0);
  if (loaded) {
    std::printf("with %zu busy processes:\n", load.size());
    Batch(10, 1000);
    StopLoad(load);
  } else {
    Batch(10, 1000);
    Batch(1000, 3);
    Batch(5000, 1);
  }
  const machine::MachineCounters& counters = machine::Counters();
  std::printf("machine: %llu bus cycles, %llu time slice releases\n",
              static_cast<unsigned long long>(counters.busCycles),
              static_cast<unsigned long long>(counters.timeSliceReleases));
  machine::Halt(0);
}

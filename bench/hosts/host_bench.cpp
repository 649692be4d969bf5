// The hosts under load: host CPU and clock tracking of the SDL2 host while the program
// busy-waits (10 s of wall time each), beside a bare loop that wakes at the refresh rate (the
// floor of a host that wakes for each refresh), its CPU while the program waits for a key, and
// the headless host's speed on a spin-heavy workload. CPU is given as the user and system time
// accounted (rusage) and as perf's task-clock (when perf is installed).
//
// With DISPLAY set, the SDL2 runs have mode 13h on and so a window open, as in the game.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "cpu_probe.h"
#include "gfx13/gfx13.h"
#include "pacer/pacer.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "hosts/headless/host.h"
#include "machine/keyboard.h"
#include "hosts/sdl/host.h"
#include "machine/vga.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRunSeconds = 10.0;   // wall time of each SDL2 run
constexpr double kSettleSeconds = 0.5; // left out of the figures: the window opening
constexpr int kStepsPerSample = 4096;   // tick reads between two clock samples (4 ms of machine time)

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void CpuCounters(benchmark::State& state, const bench_support::CpuShare& host, const bench_support::CpuShare& bare) {
  state.counters["cpu_percent"] = host.accountedPercent;
  state.counters["task_clock_percent"] = host.taskClockPercent;
  state.counters["bare_cpu_percent"] = bare.accountedPercent;
  state.counters["bare_task_clock_percent"] = bare.taskClockPercent;
  if (bare.taskClockPercent > 0 && host.taskClockPercent >= 0) {
    state.counters["vs_bare"] = host.taskClockPercent / bare.taskClockPercent;
  }
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void StartSdl() {
  hosts::sdl::Start();
  if (std::getenv("DISPLAY") != nullptr) machine::SetVideoMode(machine::kMode13h);
}

// Runs `step` (one busy-wait step of the program) for kRunSeconds after settling, and
// reports the host's CPU beside a bare loop's, and how far machine time strayed from the wall
// clock: ahead (not while the program busy-waits) and behind (up to a refresh period between
// bursts).
template <typename Step>
void BusyWait(benchmark::State& state, int stepsPerSample, Step step) {
  StartSdl();
  for (auto _ : state) {
    bench_support::BareLoop bare(static_cast<long>(machine::kRefreshPeriodNs));
    bench_support::CpuProbe host(getpid()), floor(bare.Pid());
    host.Start();
    floor.Start();
    // The window opening and the probes' start are a lag the host lets go first.
    const Clock::time_point settle = Clock::now();
    while (Since(settle) < kSettleSeconds) step();
    const Clock::time_point t0 = Clock::now();
    const std::uint64_t m0 = machine::MachineTimeNs();
    std::int64_t lead = 0;   // largest lead of machine time over the host's wall clock (ns)
    std::int64_t trail = 0;  // largest trail (ns)
    while (Since(t0) < kRunSeconds) {
      for (int i = 0; i < stepsPerSample; ++i) step();
      const std::int64_t offset = hosts::sdl::ClockOffsetNs();
      lead = std::max(lead, offset);
      trail = std::max(trail, -offset);
    }
    const bench_support::CpuShare hostShare = host.Stop(), bareShare = floor.Stop();
    CpuCounters(state, hostShare, bareShare);
    state.counters["lead_max_us"] = static_cast<double>(lead) / 1e3;
    state.counters["trail_max_us"] = static_cast<double>(trail) / 1e3;
    state.counters["machine_s"] = static_cast<double>(machine::MachineTimeNs() - m0) / 1e9;
  }
  machine::SetVideoMode(machine::kModeText80);
}

void BM_SdlRetraceWait(benchmark::State& state) {
  BusyWait(state, 1, [] { gfx13::AwaitTwoRetraces(); });
}
BENCHMARK(BM_SdlRetraceWait)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SdlTickSpin(benchmark::State& state) {
  BusyWait(state, kStepsPerSample, [] { benchmark::DoNotOptimize(machine::ReadBiosByte(machine::kTickCountOffset)); });
}
BENCHMARK(BM_SdlTickSpin)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The timer's signal becomes SIGINT, the host's quit request, which ends the key wait.
void OnAlarm(int) { std::raise(SIGINT); }

void BM_SdlKeyWait(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs DISPLAY: without a window the keys come from standard input");
    return;
  }
  StartSdl();
  for (auto _ : state) {
    std::signal(SIGALRM, OnAlarm);
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<long>(kRunSeconds);
    const Clock::time_point t0 = Clock::now();
    const double cpu0 = CpuSeconds();
    setitimer(ITIMER_REAL, &timer, nullptr);
    benchmark::DoNotOptimize(machine::ReadKey());
    const double wall = Since(t0);
    state.counters["cpu_percent"] = 100.0 * (CpuSeconds() - cpu0) / wall;
    state.counters["wall_s"] = wall;
  }
  machine::SetVideoMode(machine::kModeText80);
}
BENCHMARK(BM_SdlKeyWait)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Headless: machine seconds per wall second, over 10 s of machine time of a busy wait.
template <typename Step>
void HeadlessSpin(benchmark::State& state, Step step) {
  hosts::headless::Start({});
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const std::uint64_t m0 = machine::MachineTimeNs();
    while (machine::MachineTimeNs() - m0 < 10'000'000'000u) step();
    state.counters["speedup"] = static_cast<double>(machine::MachineTimeNs() - m0) / 1e9 / Since(t0);
  }
}

void BM_HeadlessRetraceWait(benchmark::State& state) {
  HeadlessSpin(state, [] { gfx13::AwaitTwoRetraces(); });
}
BENCHMARK(BM_HeadlessRetraceWait)->Unit(benchmark::kMillisecond)->UseRealTime();

// The wait for a fresh tick, as the delay's calibration makes it: reads of the tick count's low
// byte until it changes.
void BM_HeadlessTickSpin(benchmark::State& state) {
  HeadlessSpin(state, [] {
    const std::uint8_t now = machine::ReadBiosByte(machine::kTickCountOffset);
    benchmark::DoNotOptimize(machine::PollBiosByte(machine::kTickCountOffset, now, ~std::uint64_t{0}, 3));
  });
}
BENCHMARK(BM_HeadlessTickSpin)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame loop's pacing: DelayMs(10), calibrated on the first call.
void BM_HeadlessDelayMs(benchmark::State& state) {
  pacer::ResetPacer();
  pacer::InitPacer();
  HeadlessSpin(state, [] { pacer::DelayMs(10); });
}
BENCHMARK(BM_HeadlessDelayMs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The hosts under load: host CPU and clock tracking of the SDL2 host while the program
// busy-waits (10 s of wall time each), its CPU while the program waits for a key, and the
// headless host's speed on a spin-heavy workload.
//
// With DISPLAY set, the SDL2 runs have mode 13h on and so a window open, as in the game.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>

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
constexpr int kStepsPerSample = 256;    // tick reads between two clock samples

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void StartSdl() {
  hosts::sdl::Start();
  if (std::getenv("DISPLAY") != nullptr) machine::SetVideoMode(machine::kMode13h);
}

// Runs `step` (one busy-wait step of the program) for kRunSeconds after settling, and
// reports the host CPU share and how far machine time strayed from the wall clock.
template <typename Step>
void BusyWait(benchmark::State& state, int stepsPerSample, Step step) {
  StartSdl();
  const Clock::time_point settle = Clock::now();
  while (Since(settle) < kSettleSeconds) step();
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const std::uint64_t m0 = machine::MachineTimeNs();
    const double cpu0 = CpuSeconds();
    std::int64_t lead = 0;  // largest lead of machine time over the host's wall clock (ns)
    std::int64_t lag = 0;   // largest lag (ns)
    long samples = 0;
    long within = 0;        // samples with machine time within 1 ms of the wall clock
    while (Since(t0) < kRunSeconds) {
      for (int i = 0; i < stepsPerSample; ++i) step();
      const std::int64_t offset = hosts::sdl::ClockOffsetNs();
      lead = std::max(lead, offset);
      lag = std::max(lag, -offset);
      ++samples;
      if (offset <= 1'000'000 && offset >= -1'000'000) ++within;
    }
    const double wall = Since(t0);
    state.counters["cpu_percent"] = 100.0 * (CpuSeconds() - cpu0) / wall;
    state.counters["lead_max_us"] = static_cast<double>(lead) / 1e3;
    state.counters["lag_max_us"] = static_cast<double>(lag) / 1e3;
    state.counters["within_1ms_pct"] = 100.0 * static_cast<double>(within) / static_cast<double>(samples);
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

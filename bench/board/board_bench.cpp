// The world board on one machine: minutes of play verified per CPU second (one playback by the
// game's player in its limited child process, as the workers run it), and submissions per
// second to a real vaskaro-board on loopback with a SQLite file: how fast it takes them (201s
// per second, 20 clients at once) and how fast it verifies them all, by the number of workers.
// The games are played by the headless program beforehand, outside the timing.
//
//   build/bench/board_bench                      all of it
//   build/bench/board_bench --benchmark_filter=Verified
#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "board/verify.h"
#include "hosts/replay.h"
#include "board_server.h"

namespace {

using namespace board_testing;
using Clock = std::chrono::steady_clock;

std::string TimeOfDay(int i) {
  const int s = (i * 4327 + 3600) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", s / 3600, s / 60 % 60, s % 60, i % 100);
  return text;
}

const TempDir& Scratch() {
  static TempDir dir;
  return dir;
}

// `count` different games of `cycles` sweeps, played once for all the benchmarks.
const std::vector<Game>& Games(int count, int cycles) {
  static std::map<std::pair<int, int>, std::vector<Game>> made;
  auto& games = made[{count, cycles}];
  if (games.empty()) {
    games.resize(count);
    std::vector<std::thread> threads;
    std::atomic<int> next{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = next++; i < count; i = next++) {
          games[i] = PlayGame(Scratch() / ("g" + std::to_string(cycles) + "-" + std::to_string(i)), SweepingKeys(cycles, "B" + std::to_string(i)),
                              TimeOfDay(i));
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  return games;
}

// One playback after another of a game of `cycles` sweeps (about 13 s of machine time each).
void BM_VerifiedMinutesPerCpuSecond(benchmark::State& state) {
  const Game& game = Games(1, static_cast<int>(state.range(0)))[0];
  hosts::replay::Recording r;
  std::string error;
  if (!hosts::replay::ParseRecording(game.recording, r, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  board::PlayerSetup setup;
  setup.player = std::string(VASKARO_GAME_DIR) + "/vaskaro-replay";
  setup.dataDir = VASKARO_GAME_DIR;
  setup.workDir = Scratch().Path().string();
  double cpu = 0, machine = 0;
  for (auto _ : state) {
    const board::Playback pb = board::PlayBack(setup, game.recording, r.endNs, [] { return true; });
    if (pb.outcome != board::Playback::Outcome::kMatched) {
      state.SkipWithError(pb.message.c_str());
      return;
    }
    cpu += pb.cpuSeconds;
    machine += static_cast<double>(r.endNs) / 60e9;
  }
  state.counters["machine_min_per_cpu_s"] = machine / cpu;
  state.counters["cpu_ms_per_playback"] = cpu * 1000 / static_cast<double>(state.iterations());
  state.counters["machine_s"] = static_cast<double>(r.endNs) / 1e9;
}
BENCHMARK(BM_VerifiedMinutesPerCpuSecond)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// 200 different recordings from 20 clients to a fresh board with `workers` verification
// workers: the submissions taken per second, and all of them verified per second.
void BM_SubmissionsPerSecond(benchmark::State& state) {
  constexpr int kClients = 20;
  const std::vector<Game>& games = Games(200, 1);
  const int workers = static_cast<int>(state.range(0));
  double taken = 0, verified = 0, submitSeconds = 0, verifySeconds = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    BoardServer board(dir, {"--jobs", std::to_string(workers), "--http-threads", "32"});
    board.Start();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    std::vector<std::thread> clients;
    std::atomic<int> accepted{0};
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (std::size_t i = c; i < games.size(); i += kClients) accepted += board.Submit(games[i].recording).first == 201 ? 1 : 0;
      });
    }
    for (std::thread& t : clients) t.join();
    const auto t1 = Clock::now();
    while (board.Get("/healthz").value("queued", 1) + board.Get("/healthz").value("running", 1) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto t2 = Clock::now();
    state.PauseTiming();
    board.Stop(SIGTERM);
    ++round;
    taken += accepted;
    verified += accepted;
    submitSeconds += std::chrono::duration<double>(t1 - t0).count();
    verifySeconds += std::chrono::duration<double>(t2 - t0).count();
    state.ResumeTiming();
  }
  state.counters["submissions_per_s"] = taken / submitSeconds;
  state.counters["verified_per_s"] = verified / verifySeconds;
  state.counters["accepted"] = taken / round;
}
BENCHMARK(BM_SubmissionsPerSecond)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The world board on one machine: minutes of play verified per CPU second (one playback by the
// game's player in its limited child process, as the workers run it), and submissions per
// second to a real vaskaro-board on loopback with a SQLite file: how fast it takes them (201s
// per second, 20 clients at once) and how fast it verifies them all, by the number of workers.
// On many machines (PostgreSQL, nginx over TLS, a serve node, N worker processes of one
// playback each, as the tests of many machines start them): verified minutes of play per
// second on a backlog, by N, and the time from submission to verified under a steady load.
// The games are played by the headless program beforehand, outside the timing.
//
//   build/bench/board_bench                      all of it
//   build/bench/board_bench --benchmark_filter=Verified
//   build/bench/board_bench --benchmark_filter=Workers
#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <map>
#include <thread>

#include "board/verify.h"
#include "hosts/replay.h"
#include "board_server.h"
#include "cluster.h"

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

// `copies` files of each game, each its own by a comment line: the same playback, another
// recording to the board.
std::vector<std::string> Copies(const std::vector<Game>& games, int copies, const std::string& tag) {
  std::vector<std::string> out;
  for (int c = 0; c < copies; ++c) {
    for (const Game& g : games) out.push_back(g.recording + "# " + tag + " " + std::to_string(c) + "\n");
  }
  return out;
}

std::int64_t Sent(httplib::SSLClient& c, const std::string& body) {
  auto r = c.Post("/api/v1/recordings", body, "application/x-vaskaro-recording");
  return r && r->status == 201 ? board_testing::json::parse(r->body).value("id", std::int64_t{0}) : 0;
}

// With `workers` worker processes of one playback each: a backlog of 200 recordings of about a
// minute of play each per worker, sent before the workers start and verified from their start
// (so that each count runs about as long, and the workers' start counts alike); then a
// steady 4 recordings a second for 15 s, each timed from its submission to its verdict (and
// the submission alone: the POST through the front until its 201).
void BM_PostgresWorkers(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const std::vector<Game>& games = Games(20, 4);
  hosts::replay::Recording r;
  std::string error;
  double machineSeconds = 0;
  for (const Game& g : games) {
    if (hosts::replay::ParseRecording(g.recording, r, error)) machineSeconds += static_cast<double>(r.endNs) / 1e9;
  }
  machineSeconds /= static_cast<double>(games.size());
  double backlogPerSecond = 0, medianMs = 0, p99Ms = 0, sentMedianMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    board_testing::BoardCluster cluster(dir, {1, workers, "100000r/s", {"--jobs", "1"}, false, ""});
    if (!cluster.Ready()) {
      state.SkipWithError("the board did not start");
      return;
    }
    state.ResumeTiming();
    const std::vector<std::string> backlog = Copies(games, 10 * workers, "backlog");
    std::vector<std::thread> clients;
    std::atomic<std::size_t> next{0};
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&] {
        auto client = cluster.Nginx().Client();
        for (std::size_t i = next++; i < backlog.size(); i = next++) Sent(*client, backlog[i]);
      });
    }
    for (std::thread& t : clients) t.join();
    const auto t0 = Clock::now();
    for (int w = 0; w < workers; ++w) cluster.StartWorker(w);
    while (true) {
      const auto h = cluster.Get("/healthz");
      if (h.is_object() && h.value("queued", 1) + h.value("running", 1) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    backlogPerSecond = static_cast<double>(backlog.size()) * machineSeconds / 60 / std::chrono::duration<double>(Clock::now() - t0).count();

    // The steady load: sent on time by one thread, watched by another.
    const std::vector<std::string> steady = Copies(games, 3, "steady");
    std::vector<Clock::time_point> sentAt(steady.size()), takenAt(steady.size()), decidedAt(steady.size());
    std::vector<std::int64_t> ids(steady.size(), 0);
    std::atomic<std::size_t> sentCount{0};
    std::thread sender([&] {
      auto client = cluster.Nginx().Client();
      const auto start = Clock::now();
      for (std::size_t i = 0; i < steady.size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(250 * i));
        sentAt[i] = Clock::now();
        ids[i] = Sent(*client, steady[i]);
        takenAt[i] = Clock::now();
        ++sentCount;
      }
    });
    auto watcher = cluster.Nginx().Client();
    std::size_t decided = 0;
    std::vector<bool> done(steady.size(), false);
    while (decided < steady.size()) {
      for (std::size_t i = 0; i < sentCount; ++i) {
        if (done[i]) continue;
        auto answer = watcher->Get(("/api/v1/recordings/" + std::to_string(ids[i])).c_str());
        if (answer && answer->body.find("\"state\":\"pending\"") == std::string::npos) {
          decidedAt[i] = Clock::now();
          done[i] = true;
          ++decided;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sender.join();
    std::vector<double> ms, sending;
    for (std::size_t i = 0; i < steady.size(); ++i) {
      ms.push_back(std::chrono::duration<double, std::milli>(decidedAt[i] - sentAt[i]).count());
      sending.push_back(std::chrono::duration<double, std::milli>(takenAt[i] - sentAt[i]).count());
    }
    std::sort(ms.begin(), ms.end());
    std::sort(sending.begin(), sending.end());
    sentMedianMs = sending[sending.size() / 2];
    medianMs = ms[ms.size() / 2];
    p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  state.counters["workers"] = workers;
  state.counters["machine_s"] = machineSeconds;
  state.counters["cores"] = std::thread::hardware_concurrency();
  state.counters["verified_min_per_s"] = backlogPerSecond;
  state.counters["to_verified_median_ms"] = medianMs;
  state.counters["to_verified_p99_ms"] = p99Ms;
  state.counters["post_median_ms"] = sentMedianMs;
}
BENCHMARK(BM_PostgresWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

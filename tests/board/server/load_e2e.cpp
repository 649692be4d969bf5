// The real board under load and under faults, on each store: 200 submissions from 20 clients
// at once, a board killed outright in the middle of its verifications, and one stopped with
// SIGTERM.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "board/table.h"
#include "board_server.h"

namespace {

using namespace board_testing;

class BoardLoad : public OnEachStore {};
VASKARO_ON_EACH_STORE(BoardLoad);

void ExpectEachVerifiedOnce(const BoardServer& board, const std::vector<Game>& games, const std::vector<std::int64_t>& ids) {
  for (std::size_t i = 0; i < games.size(); ++i) {
    const json state = board.AwaitDecided(ids[i]);
    EXPECT_EQ(state["state"], "verified") << i << ": " << state.dump();
    EXPECT_EQ(state["entries"].size(), 1u) << i;
    if (state["entries"].size() == 1) {
      EXPECT_EQ(state["entries"][0]["name"], board::DisplayName(games[i].name)) << i;
      EXPECT_EQ(state["entries"][0]["score"], games[i].score) << i;
    }
    EXPECT_EQ(Events(state, "verified"), 1) << state["log"].dump();
    EXPECT_EQ(state["results"].size(), 1u) << i;
  }
  const json health = board.Get("/healthz");
  EXPECT_EQ(health["queued"], 0);
  EXPECT_EQ(health["running"], 0);
}

std::vector<std::int64_t> SubmitAll(const BoardServer& board, const std::vector<Game>& games) {
  std::vector<std::int64_t> ids;
  for (const Game& g : games) {
    const auto [status, sent] = board.Submit(g.recording);
    EXPECT_EQ(status, 201) << sent.dump();
    ids.push_back(sent.value("id", 0));
  }
  return ids;
}

int VerifiedCount(const BoardServer& board, const std::vector<std::int64_t>& ids) {
  int n = 0;
  for (std::int64_t id : ids) n += board.Get("/api/v1/recordings/" + std::to_string(id)).value("state", "") == "verified" ? 1 : 0;
  return n;
}

void AwaitFirstVerified(const BoardServer& board, std::int64_t id) {
  for (int i = 0; i < 400 && board.Get("/api/v1/recordings/" + std::to_string(id)).value("state", "") == "pending"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The number of playbacks the board says are running, once it is `want` or after 4 s: between
// one job's verdict and the next claim it is one less for a moment.
int AwaitRunning(const BoardServer& board, int want) {
  int running = board.Get("/healthz").value("running", -1);
  for (int i = 0; i < 400 && running != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = board.Get("/healthz").value("running", -1);
  }
  return running;
}

// The queue of waiting connections of the socket listening on `port`, as ss tells it; -1
// without ss.
int ListenQueue(int port) {
  const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return -1;
  char state[32] = "";
  int received = 0, queue = -1;
  const int read = std::fscanf(out, "%31s %d %d", state, &received, &queue);
  pclose(out);
  return read == 3 && std::string(state) == "LISTEN" ? queue : -1;
}

TEST_P(BoardLoad, TwoHundredSubmissionsFromTwentyClientsAreEachVerifiedOnce) {
  TempDir dir;
  BoardServer board(dir, {"--jobs", "2", "--http-threads", "32"}, GetParam());
  board.Start();
  // A burst of clients, each a connection of its own, waits in the system's queue until the
  // board takes it: one of 5 (cpp-httplib's own) drops some of them without an answer.
  const int queue = ListenQueue(board.Port());
  if (queue < 0) {
    std::printf("no ss here: the board's queue of waiting connections is not looked at\n");
  } else {
    EXPECT_GE(queue, 1024) << "waiting connections the board's socket holds";
  }
  const std::vector<Game> games = PlayGames(dir, 200, 1);
  std::vector<std::int64_t> ids(games.size());
  std::vector<std::thread> clients;
  for (int c = 0; c < 20; ++c) {
    clients.emplace_back([&, c] {
      for (std::size_t i = c; i < games.size(); i += 20) {
        const auto [status, sent] = board.Submit(games[i].recording);
        EXPECT_EQ(status, 201) << sent.dump();
        ids[i] = sent.value("id", 0);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  std::vector<std::int64_t> distinct = ids;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "a recording got two numbers, or two one";
  ExpectEachVerifiedOnce(board, games, ids);

  // The board: the best 100, best first.
  std::vector<int> scores;
  for (const Game& g : games) scores.push_back(g.score);
  std::sort(scores.rbegin(), scores.rend());
  const json top = board.Get("/api/v1/board")[kOffline];
  ASSERT_EQ(top.size(), 100u);
  for (std::size_t i = 0; i < top.size(); ++i) {
    EXPECT_EQ(top[i]["score"], scores[i]) << "place " << i + 1;
    EXPECT_EQ(top[i]["place"], i + 1);
    if (i > 0 && top[i]["score"] == top[i - 1]["score"]) {
      EXPECT_GE(top[i]["received_at"], top[i - 1]["received_at"]);
    }
  }
}

TEST_P(BoardLoad, KilledOutrightDuringVerificationsItLosesAndDoublesNothing) {
  TempDir dir;
  const std::string slow = SlowPlayer(dir.Path().string(), 0.5);
  BoardServer board(dir, {"--jobs", "2", "--lease-seconds", "2", "--player", slow}, GetParam());
  board.Start();
  const std::vector<Game> games = PlayGames(dir, 12, 2);
  const std::vector<std::int64_t> ids = SubmitAll(board, games);
  AwaitFirstVerified(board, ids[0]);
  EXPECT_EQ(AwaitRunning(board, 2), 2);
  EXPECT_EQ(board.Stop(SIGKILL), 128 + SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ProcessesRunningIn(dir / "playbacks/"), 0) << "playbacks outlived their board";

  board.Start();
  EXPECT_LT(VerifiedCount(board, ids), 12);
  ExpectEachVerifiedOnce(board, games, ids);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "playbacks"));
}

TEST_P(BoardLoad, SigtermFinishesOrRequeuesTheVerificationsInFlight) {
  TempDir dir;
  const std::vector<Game> games = PlayGames(dir, 6, 1);
  std::vector<std::int64_t> ids;
  {
    // No time to finish: the two in flight go back to the queue.
    BoardServer board(dir, {"--jobs", "2", "--grace-seconds", "0", "--player", SlowPlayer(dir.Path().string(), 5)}, GetParam());
    board.Start();
    ids = SubmitAll(board, games);
    EXPECT_EQ(AwaitRunning(board, 2), 2);
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(board.Stop(SIGTERM), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
    EXPECT_NE(board.Log().find("stopped; 6 jobs queued for the next start"), std::string::npos) << board.Log();
  }
  {
    // Time enough: the two in flight are finished before it ends.
    BoardServer board(dir, {"--jobs", "2", "--grace-seconds", "20", "--player", SlowPlayer(dir.Path().string(), 1)}, GetParam());
    board.Start();
    EXPECT_EQ(AwaitRunning(board, 2), 2);
    EXPECT_EQ(board.Stop(SIGTERM), 0);
    EXPECT_NE(board.Log().find("stopped; 4 jobs queued for the next start"), std::string::npos) << board.Log();
  }
  BoardServer board(dir, {}, GetParam());
  board.Start();
  ExpectEachVerifiedOnce(board, games, ids);
  int requeued = 0;
  std::string logs;
  for (std::int64_t id : ids) {
    const json log = board.Get("/api/v1/recordings/" + std::to_string(id))["log"];
    logs += log.dump() + "\n";
    for (const json& l : log) {
      requeued += l["event"] == "requeued" && l["detail"].get<std::string>().find("the board stopped") != std::string::npos;
    }
  }
  EXPECT_EQ(requeued, 2) << logs;
}

}  // namespace

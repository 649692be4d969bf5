// The world board on many machines, under faults: PostgreSQL, nginx in front over TLS, two
// serve nodes and four workers, each worker on a host of its own where the system allows it.
// 2,000 submissions while workers are killed outright at random; the database restarted in
// the middle; a worker cut off from the database while it holds a job; and the front itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "board/secret.h"
#include "board/table.h"
#include "cluster.h"

namespace {

using namespace board_testing;
using Clock = std::chrono::steady_clock;

constexpr const char* kType = "application/x-vaskaro-recording";

void Describe(const BoardCluster& cluster) {
  std::printf("the layout: %s; nginx over TLS in front of 2 serve nodes; 4 workers %s\n", cluster.Database().Version().c_str(),
              cluster.OwnHosts() ? ("each on a host of its own (a network namespace on a bridge, the database at " +
                                    cluster.Network()->Hub() + ")").c_str()
                                 : ("on this host: " + cluster.NoHostsWhy()).c_str());
}

// Sends `body` through the front until the board takes it (a front or a node may be busy); its id.
std::int64_t Send(httplib::SSLClient& c, const std::string& body) {
  for (int tries = 0; tries < 10; ++tries) {
    auto r = c.Post("/api/v1/recordings", body, kType);
    if (r && (r->status == 201 || r->status == 200)) return json::parse(r->body).value("id", std::int64_t{0});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ADD_FAILURE() << "not taken after 10 tries";
  return 0;
}

// The states of `ids` through the front, eight at a time.
std::vector<json> States(const BoardCluster& cluster, const std::vector<std::int64_t>& ids) {
  std::vector<json> states(ids.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      auto c = cluster.Nginx().Client();
      for (std::size_t i = next++; i < ids.size(); i = next++) {
        auto r = c->Get(("/api/v1/recordings/" + std::to_string(ids[i])).c_str());
        states[i] = r ? json::parse(r->body, nullptr, false) : json();
      }
    });
  }
  for (std::thread& t : readers) t.join();
  return states;
}

// Waits until the queue is empty (nothing queued or running); false after `seconds`.
bool AwaitQueueEmpty(const BoardCluster& cluster, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    const json h = cluster.Get("/healthz");
    if (h.is_object() && h.value("queued", 1) == 0 && h.value("running", 1) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Every recording verified once, with the entry its game saved.
void ExpectEachVerifiedOnce(const BoardCluster& cluster, const std::vector<std::int64_t>& ids, const std::vector<const Game*>& games) {
  const std::vector<json> states = States(cluster, ids);
  int bad = 0;
  for (std::size_t i = 0; i < ids.size() && bad < 10; ++i) {
    const json& s = states[i];
    const bool good = s.is_object() && s.value("state", "") == "verified" && Events(s, "verified") == 1 && s["results"].size() == 1 &&
                      s["entries"].size() == 1 && s["entries"][0]["score"] == games[i]->score &&
                      s["entries"][0]["name"] == board::DisplayName(games[i]->name);
    if (!good) {
      ++bad;
      ADD_FAILURE() << "recording " << ids[i] << ": " << s.dump();
    }
  }
  const json h = cluster.Get("/healthz");
  EXPECT_EQ(h.value("queued", -1), 0) << h.dump();
  EXPECT_EQ(h.value("running", -1), 0) << h.dump();
  EXPECT_EQ(h.value("failed", -1), 0) << h.dump();
}

int Sum(const std::vector<json>& states, const std::string& event, const std::string& detail = "") {
  int n = 0;
  for (const json& s : states) {
    if (!s.is_object()) continue;
    for (const json& l : s["log"]) n += l["event"] == event && l["detail"].get<std::string>().find(detail) != std::string::npos;
  }
  return n;
}

TEST(BoardCluster, TwoThousandSubmissionsWhileWorkersAreKilledAtRandomAreEachVerifiedOnce) {
  TempDir dir;
  BoardCluster cluster(dir, {2, 4, "10000r/s", {"--jobs", "2", "--lease-seconds", "2"}, true, ""});
  ASSERT_TRUE(cluster.Ready());
  Describe(cluster);
  // A hundred games, each sent twenty times: every copy a file of its own (a comment line of
  // its own), each one played back on its own.
  const std::vector<Game> games = PlayGames(dir, 100, 1, "K");
  std::vector<std::string> bodies;
  std::vector<const Game*> gameOf;
  for (int copy = 0; copy < 20; ++copy) {
    for (const Game& g : games) {
      bodies.push_back(g.recording + "# copy " + std::to_string(copy) + "\n");
      gameOf.push_back(&g);
    }
  }
  const auto started = Clock::now();
  std::vector<std::int64_t> ids(bodies.size());
  std::atomic<std::size_t> next{0};
  std::atomic<int> clientsDone{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 20; ++t) {
    clients.emplace_back([&] {
      auto c = cluster.Nginx().Client();
      for (std::size_t i = next++; i < bodies.size(); i = next++) ids[i] = Send(*c, bodies[i]);
      ++clientsDone;
    });
  }
  // Meanwhile, on this thread: a worker killed outright every 0.2 to 1 s, started again a
  // moment later, until all is sent and verified (or two minutes have passed).
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  int kills = 0;
  const auto chaosUntil = Clock::now() + std::chrono::minutes(2);
  while (Clock::now() < chaosUntil) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 800));
    const int w = static_cast<int>(random() % 4);
    cluster.KillWorker(w);
    ++kills;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 400));
    cluster.StartWorker(w);
    if (clientsDone == 20) {
      const json h = cluster.Get("/healthz");
      if (h.is_object() && h.value("queued", 1) + h.value("running", 1) == 0) break;
    }
  }
  for (std::thread& t : clients) t.join();
  const double sent = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_TRUE(AwaitQueueEmpty(cluster, 120)) << cluster.Get("/healthz").dump();
  const double took = std::chrono::duration<double>(Clock::now() - started).count();

  std::vector<std::int64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two recordings got one number";
  EXPECT_GT(sorted.front(), 0) << "a recording was not taken";
  ExpectEachVerifiedOnce(cluster, ids, gameOf);
  const std::vector<json> states = States(cluster, ids);
  std::printf("2000 sent in %.1f s and all verified at %.1f s, while %d workers were killed (seed %u): %d playbacks started "
              "(%d again after a kill), %d jobs queued again when their lease ran out\n",
              sent, took, kills, seed, Sum(states, "verify-started"), Sum(states, "verify-started") - 2000,
              Sum(states, "requeued", "its lease ran out"));
  EXPECT_GT(kills, 0);
  for (int w = 0; w < 4; ++w) cluster.KillWorker(w);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ProcessesRunningIn(dir / "run/"), 0) << "playbacks outlived their worker";
}

TEST(BoardCluster, ARestartOfTheDatabaseLosesNothingAndARetryAfterItSucceeds) {
  TempDir dir;
  // Playbacks of half a second: the outage comes while some are in flight.
  BoardCluster cluster(dir, {2, 4, "10000r/s",
                             {"--jobs", "2", "--lease-seconds", "3", "--player", SlowPlayer(dir.Path().string(), 0.5), "--data", VASKARO_GAME_DIR},
                             true, ""});
  ASSERT_TRUE(cluster.Ready());
  Describe(cluster);
  const std::vector<Game> games = PlayGames(dir, 61, 1, "R");
  std::vector<std::int64_t> ids;
  std::vector<const Game*> sent;
  auto c = cluster.Nginx().Client();
  for (int i = 0; i < 40; ++i) {
    ids.push_back(Send(*c, games[static_cast<std::size_t>(i)].recording));
    sent.push_back(&games[static_cast<std::size_t>(i)]);
  }
  // The database goes, as in a crash, while the workers are at it.
  const json before = cluster.Get("/healthz");
  cluster.Database().Stop("immediate");
  const auto down = Clock::now();
  struct Case {
    const char* method;
    const char* path;
  } const during[] = {{"POST", "/api/v1/recordings"}, {"GET", "/api/v1/board"}, {"GET", "/healthz"}, {"POST", "/api/v1/sessions"}};
  for (const Case& k : during) {
    auto r = std::string(k.method) == "GET" ? c->Get(k.path)
             : std::string(k.path) == "/api/v1/recordings" ? c->Post(k.path, games[40].recording, kType)
                                                           : c->Post(k.path, "", "application/json");
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, 503) << k.method << " " << k.path << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Retry-After"), "5") << k.path;
    EXPECT_NE(r->body.find("the board's store is not available; try again"), std::string::npos) << r->body;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2) - (Clock::now() - down));
  cluster.Database().Restart();
  // The recording refused during the outage, sent again.
  auto again = c->Post("/api/v1/recordings", games[40].recording, kType);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201) << again->body;
  ids.push_back(json::parse(again->body, nullptr, false).value("id", std::int64_t{0}));
  sent.push_back(&games[40]);
  for (int i = 41; i < 61; ++i) {
    ids.push_back(Send(*c, games[static_cast<std::size_t>(i)].recording));
    sent.push_back(&games[static_cast<std::size_t>(i)]);
  }
  ASSERT_TRUE(AwaitQueueEmpty(cluster, 120)) << cluster.Get("/healthz").dump();
  ExpectEachVerifiedOnce(cluster, ids, sent);
  // Every worker and both nodes were at the store's side again.
  for (int w = 0; w < 4; ++w) {
    EXPECT_NE(cluster.WorkerLog(w).find("store: listening for jobs again"), std::string::npos) << "worker " << w << ":\n" << cluster.WorkerLog(w);
  }
  for (int s = 0; s < 2; ++s) {
    const std::string log = cluster.ServeLog(s);
    const std::size_t outage = log.find(" 503 ");
    EXPECT_NE(outage, std::string::npos) << "node " << s << " answered nothing during the outage";
    EXPECT_NE(log.find("request POST /api/v1/recordings 201", outage == std::string::npos ? 0 : outage), std::string::npos)
        << "node " << s << " took nothing after it:\n" << log;
  }
  int waited = 0;
  for (int w = 0; w < 4; ++w) {
    const std::string log = cluster.WorkerLog(w);
    for (std::size_t at = log.find("its verdict waits for the store"); at != std::string::npos; at = log.find("its verdict waits for the store", at + 1)) {
      ++waited;
    }
  }
  EXPECT_GT(waited, 0) << "no playback was in flight during the outage";
  std::printf("the outage: %d queued and %d running when it came; 4 requests answered 503 during it; %d verdicts waited for the "
              "store and were handed in after\n",
              before.value("queued", -1), before.value("running", -1), waited);
}

TEST(BoardCluster, AWorkerCutOffFromTheDatabaseLosesItsJobAndItsLateResultIsRefused) {
  TempDir dir;
  BoardCluster cluster(dir, {1, 4, "10000r/s", {"--jobs", "1", "--lease-seconds", "2"}, false, ""});
  ASSERT_TRUE(cluster.Ready());
  if (!cluster.OwnHosts()) GTEST_SKIP() << "the workers cannot have hosts of their own here, so none can be cut off: " << cluster.NoHostsWhy();
  if (ProgramPath("nft").empty()) GTEST_SKIP() << "there is no nft (nftables) to cut a host off with";
  Describe(cluster);
  const std::vector<Game> games = PlayGames(dir, 2, 1, "C");
  // The worker to be cut off plays slowly, so that it surely holds the job when the cut comes.
  cluster.StartWorker(0, {"--player", SlowPlayer(dir.Path().string(), 4), "--data", VASKARO_GAME_DIR});
  const std::string cutOff = cluster.WorkerName(0);
  auto c = cluster.Nginx().Client();
  const std::int64_t id = Send(*c, games[0].recording);
  const std::string path = "/api/v1/recordings/" + std::to_string(id);
  for (int i = 0; i < 200 && cluster.Get(path).dump().find(cutOff) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(cluster.Get(path).dump().find("verify-started"), std::string::npos) << cluster.Get(path).dump();
  std::string why;
  ASSERT_TRUE(cluster.Network()->Cut(0, cluster.Network()->Hub(), cluster.Database().Port(), why)) << why;
  const auto cut = Clock::now();
  for (int w = 1; w < 4; ++w) cluster.StartWorker(w);

  // Its lease runs out; another worker takes the job and finishes it.
  json state;
  for (int i = 0; i < 300 && (state = cluster.Get(path)).value("state", "") != "verified"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(state.value("state", ""), "verified") << state.dump();
  EXPECT_EQ(Events(state, "verify-started"), 2) << state.dump();
  EXPECT_EQ(Sum({state}, "requeued", "its lease ran out"), 1) << state.dump();
  const double finished = std::chrono::duration<double>(Clock::now() - cut).count();

  // The cut-off worker's playback is done meanwhile: its verdict waits for the store.
  const auto logSays = [&](const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 10 && cluster.WorkerLog(0).find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return cluster.WorkerLog(0).find(text) != std::string::npos;
  };
  EXPECT_TRUE(logSays("its verdict waits for the store", 40)) << cluster.WorkerLog(0);
  ASSERT_TRUE(cluster.Network()->Mend(0, why)) << why;
  const auto mended = Clock::now();
  EXPECT_TRUE(logSays("its lease went to another worker; its verdict is not taken", 40)) << cluster.WorkerLog(0);
  const double refused = std::chrono::duration<double>(Clock::now() - mended).count();
  state = cluster.Get(path);
  EXPECT_EQ(Events(state, "verified"), 1) << state.dump();
  EXPECT_EQ(state["results"].size(), 1u) << state.dump();
  EXPECT_EQ(state["entries"][0]["score"], games[0].score);

  // Back on the network, it works again: the others stop, and it takes the next job.
  for (int w = 1; w < 4; ++w) EXPECT_EQ(cluster.StopWorker(w, SIGTERM), 0);
  const std::int64_t next = Send(*c, games[1].recording);
  for (int i = 0; i < 300 && cluster.Get("/api/v1/recordings/" + std::to_string(next)).value("state", "") == "pending"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const json later = cluster.Get("/api/v1/recordings/" + std::to_string(next));
  EXPECT_EQ(later.value("state", ""), "verified") << later.dump();
  EXPECT_NE(later.dump().find(cutOff), std::string::npos) << "verified by the worker that was cut off: " << later.dump();
  std::printf("the cut: another worker finished the job %.1f s after it; the late result was refused %.1f s after the mend\n", finished,
              refused);
}

// Connections in /proc/net/tcp by state (hex, "01" established, "06" time wait) whose local
// port is `local` or whose remote port is `remote` (0: any).
int Connections(const std::string& state, int local, int remote) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, from, to, st;
    f >> slot >> from >> to >> st;
    const int fromPort = std::stoi(from.substr(from.find(':') + 1), nullptr, 16), toPort = std::stoi(to.substr(to.find(':') + 1), nullptr, 16);
    n += st == state && ((local != 0 && fromPort == local) || (remote != 0 && toPort == remote)) ? 1 : 0;
  }
  return n;
}

TEST(BoardFront, TheFrontEndsTlsLimitsEachAddressAndGivesTheNodesOnlyWholeRequests) {
  TempDir dir;
  BoardCluster::Setup setup{2, 1, "", {"--jobs", "2"}, true, "--http-threads 10"};
  BoardCluster cluster(dir, setup);
  ASSERT_TRUE(cluster.Ready());
  const Front& front = cluster.Nginx();
  const std::vector<Game> games = PlayGames(dir, 1, 1, "F");

  // TLS ends at the front; plain HTTP is sent there.
  auto c = front.Client("127.0.0.3");
  auto health = c->Get("/healthz");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(json::parse(health->body).value("board", ""), "vaskaro");
  EXPECT_EQ(health->get_header_value("Strict-Transport-Security"), "max-age=63072000");
  httplib::Client plain("127.0.0.1", front.PlainPort());
  auto moved = plain.Get("/api/v1/board");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 301);
  EXPECT_EQ(moved->get_header_value("Location").substr(0, 8), "https://");

  // What no node takes ends at the front, in the API's words.
  struct Refusal {
    const char* what;
    std::function<httplib::Result()> send;
    int status;
    std::string body;
  } const refusals[] = {
      {"a recording over 1 MiB", [&] { return c->Post("/api/v1/recordings", std::string(1048577, 'x'), kType); }, 413,
       "the recording is larger than 1048576 bytes"},
      {"another method", [&] { return c->Delete("/api/v1/board"); }, 403, ""},
      {"a POST where none is taken", [&] { return c->Post("/api/v1/board", "x", "text/plain"); }, 403, ""},
  };
  for (const Refusal& r : refusals) {
    auto answer = r.send();
    ASSERT_TRUE(answer) << r.what;
    EXPECT_EQ(answer->status, r.status) << r.what << ": " << answer->body;
    EXPECT_NE(answer->body.find(r.body), std::string::npos) << r.what << ": " << answer->body;
  }
  for (int s = 0; s < 2; ++s) EXPECT_EQ(cluster.ServeLog(s).find(" 413 "), std::string::npos) << "a node saw the large recording";
  // A body with a GET stays at the front.
  httplib::Request get;
  get.method = "GET";
  get.path = "/api/v1/board";
  get.body = "GET /healthz HTTP/1.1\r\nHost: board\r\n\r\n";
  get.set_header("Content-Type", "text/plain");
  const auto board = c->send(get);
  ASSERT_TRUE(board);
  EXPECT_EQ(board->status, 200);
  EXPECT_EQ(board->body.find("\"status\""), std::string::npos) << board->body;

  // Slow clients are the front's to hold: 25 recordings sent a tenth at a time over some 3 s
  // each, more than the nodes have threads (2 x 10); others are served meanwhile.
  std::vector<std::thread> slow;
  std::atomic<int> taken{0};
  for (int i = 0; i < 25; ++i) {
    slow.emplace_back([&, i] {
      const std::string body = games[0].recording + "# slow " + std::to_string(i) + "\n";
      auto client = front.Client("127.0.0.2");
      auto r = client->Post("/api/v1/recordings", body.size(),
                            [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(300));
                              const std::size_t piece = std::min(body.size() - offset, body.size() / 10 + 1);
                              sink.write(body.data() + offset, piece);
                              return true;
                            },
                            kType);
      taken += r && r->status == 201 ? 1 : 0;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double slowest = 0;
  for (int i = 0; i < 10; ++i) {
    const auto t = Clock::now();
    auto r = c->Get("/healthz");
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t).count());
    EXPECT_TRUE(r && r->status == 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_LT(slowest, 1.0) << "a request waited for the slow clients";
  for (std::thread& t : slow) t.join();
  EXPECT_EQ(taken, 25);

  // Writing from one address: a burst of 30, then one a second; the rest is refused at once.
  auto eager = front.Client("127.0.0.4");
  int sessions = 0, limited = 0;
  std::string refusal;
  for (int i = 0; i < 45; ++i) {
    auto r = eager->Post("/api/v1/sessions", "", "application/json");
    ASSERT_TRUE(r);
    sessions += r->status == 201 ? 1 : 0;
    if (r->status == 429) {
      ++limited;
      refusal = r->body;
      EXPECT_EQ(r->get_header_value("Retry-After"), "5");
    }
  }
  EXPECT_GE(sessions, 30);
  EXPECT_LE(sessions, 33);
  EXPECT_EQ(sessions + limited, 45);
  EXPECT_NE(refusal.find("too many requests from this address"), std::string::npos) << refusal;
  // ... and another address has its own.
  EXPECT_EQ(front.Client("127.0.0.5")->Post("/api/v1/sessions", "", "application/json")->status, 201);
  // The nodes know each client by the address the front names (X-Real-IP), as hashed.
  std::string logs = cluster.ServeLog(0) + cluster.ServeLog(1);
  for (const char* client : {"127.0.0.4", "127.0.0.5"}) {
    EXPECT_NE(logs.find("request POST /api/v1/sessions 201 " ), std::string::npos);
    EXPECT_NE(logs.find("from " + board::HmacSha256Hex(cluster.Salt(), client).substr(0, 12)), std::string::npos) << client;
  }

  // Connections to the nodes are kept: forty requests, and next to none closed after them.
  const auto closed = [&] {
    int n = 0;
    for (int port : cluster.ServePorts()) n += Connections("06", port, port);
    return n;
  };
  const int closedBefore = closed();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(c->Get("/api/v1/board")->status, 200);
  int kept = 0;
  for (int port : cluster.ServePorts()) kept += Connections("01", 0, port);
  EXPECT_GE(kept, 1);
  EXPECT_LE(kept, 8) << "nginx keeps at most 8";
  EXPECT_LT(closed() - closedBefore, 5) << "connections to the nodes were closed after their requests";
}

}  // namespace

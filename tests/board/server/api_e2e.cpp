// The real board over HTTP, on each store: a game played for a session and verified, the
// refusals with their reasons, a slow client, the rate limits, hiding and reverification.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "board_server.h"
#include "hosts/sha256.h"

namespace {

using namespace board_testing;

class BoardApi : public OnEachStore {};
VASKARO_ON_EACH_STORE(BoardApi);

TEST_P(BoardApi, AGamePlayedForASessionIsVerifiedAndEntersTheScoreItsPlaybackSaved) {
  TempDir dir;
  BoardServer board(dir, {}, GetParam());
  board.Start();
  const json session = board.NewSession();
  const std::string token = session.value("token", ""), start = session.value("start", "");
  EXPECT_TRUE(std::regex_match(start, std::regex(R"(\d\d:\d\d:\d\d\.\d\d)"))) << start;
  EXPECT_EQ(session.value("valid_seconds", 0), 7200);

  const Game game = PlayGame(dir / "game", SweepingKeys(2, "Pelaaja"), start, token);
  ASSERT_GT(game.score, 0);
  EXPECT_NE(game.recording.find("\nstart " + start + "\nsession " + token + "\n"), std::string::npos);
  const auto [status, sent] = board.Submit(game.recording);
  ASSERT_EQ(status, 201) << sent.dump();
  EXPECT_EQ(sent["state"], "pending");
  const json state = board.AwaitDecided(sent["id"]);
  EXPECT_EQ(state["state"], "verified") << state.dump();
  EXPECT_EQ(state["kind"], "session");
  EXPECT_EQ(state["category"], kSession);
  EXPECT_EQ(state["entries"], json::parse(R"([{"name": "Pelaaja", "score": )" + std::to_string(game.score) + "}]"));
  // The headless host played the session at once, far faster than the clock.
  EXPECT_EQ(state["flags"], json::parse(R"(["faster-than-the-clock"])"));

  const json top = board.Get("/api/v1/board");
  ASSERT_TRUE(top.contains(kSession)) << top.dump();
  EXPECT_EQ(top[kSession][0]["name"], "Pelaaja");
  EXPECT_EQ(top[kSession][0]["score"], game.score);
  EXPECT_EQ(top[kSession][0]["recording"], sent["id"]);
  const json health = board.Get("/healthz");
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["queued"], 0);

  // The recording is public; the token is never logged.
  auto file = board.Client().Get("/api/v1/recordings/" + sent["id"].dump() + "/file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, game.recording);
  const std::string log = board.Log();
  EXPECT_NE(log.find("request POST /api/v1/recordings 201"), std::string::npos) << log;
  EXPECT_NE(log.find("verify recording=1 job=1 run=1 outcome=matched"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(board.Stop(SIGTERM), 0);
}

TEST_P(BoardApi, RefusesWithItsReasonAndPutsNothingRefusedOnTheBoard) {
  TempDir dir;
  BoardServer board(dir, {}, GetParam());
  board.Start();
  const Game offline = PlayGame(dir / "offline", SweepingKeys(1, "Offline"), "10:11:12.13");
  ASSERT_GT(offline.score, 0);

  // A session whose first recording is taken, and games for sessions refused later.
  const json first = board.NewSession();
  const Game taken = PlayGame(dir / "taken", SweepingKeys(1, "Taken"), first["start"], first["token"]);
  const Game twice = PlayGame(dir / "twice", SweepingKeys(2, "Twice"), first["start"], first["token"]);
  const json other = board.NewSession();
  const Game wrongStart = PlayGame(dir / "wrong", SweepingKeys(1, "Wrong"), other["start"], other["token"]);
  const json late = board.NewSession();
  const Game expired = PlayGame(dir / "late", SweepingKeys(1, "Late"), late["start"], late["token"]);
  const auto [takenStatus, takenSent] = board.Submit(taken.recording);
  ASSERT_EQ(takenStatus, 201);
  // Two hours pass for the last session.
  board.Sql("UPDATE sessions SET expires_at = 0 WHERE token_hash = '" + hosts::Sha256Hex(late["token"].get<std::string>()) + "'");

  const std::string otherHour = other["start"].get<std::string>().substr(0, 2) == "05" ? "06" : "05";
  struct Case {
    const char* what;
    std::string body;
    int status;          // of the submission
    std::string reason;  // its error, or the reason it was refused with
    std::string type = "application/x-vaskaro-recording";
  };
  const Case cases[] = {
      {"a key moved by one bus cycle", Edited(offline.recording, "key 3000000000 ", "key 3000001000 13 28"), 201, "did not match: "},
      {"an edited score line", Edited(offline.recording, "scores 0\\r\\n", "scores 09\\r\\n"), 201, "did not match: "},
      {"a start time other than the session's",
       Edited(wrongStart.recording, "start ", "start " + otherHour + other["start"].get<std::string>().substr(2)), 201,
       "start time not the session's"},
      {"a session used twice", twice.recording, 201, "session used (by recording " + takenSent["id"].dump() + ")"},
      {"an expired session", expired.recording, 201, "session expired"},
      {"other data files", Edited(offline.recording, "data tolpi1.PCX ", "data tolpi1.PCX " + std::string(64, '0')), 201,
       "data files not this build's: tolpi1.PCX"},
      {"a truncated body", offline.recording.substr(0, offline.recording.size() / 2), 400, "not a recording: line "},
      {"a binary body", std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + std::string(2000, '\xff'), 400, "not a recording: byte 0 is not text"},
      {"a wrong content type", offline.recording, 415, "send the recording as application/x-vaskaro-recording", "text/plain"},
  };
  for (const Case& c : cases) {
    const auto [status, answer] = board.Submit(c.body, c.type);
    ASSERT_EQ(status, c.status) << c.what << ": " << answer.dump();
    std::string reason;
    if (status == 201) {
      const json state = board.AwaitDecided(answer["id"]);
      EXPECT_EQ(state["state"], "refused") << c.what;
      reason = state.value("reason", "");
    } else {
      reason = answer.value("error", "");
    }
    EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << c.what << ": " << reason;
  }
  // An oversized body is refused on its declared length, before it is read.
  const std::string oversized = RawRequest(board.Port(), "POST /api/v1/recordings HTTP/1.1\r\nHost: board\r\n"
                                                         "Content-Type: application/x-vaskaro-recording\r\n"
                                                         "Content-Length: 1048577\r\n\r\nvaskaro-recording 1\n");
  EXPECT_EQ(oversized.substr(0, 12), "HTTP/1.1 413") << oversized;
  EXPECT_NE(oversized.find("the recording is larger than 1048576 bytes"), std::string::npos) << oversized;
  EXPECT_EQ(board.AwaitDecided(takenSent["id"])["state"], "verified");
  const json top = board.Get("/api/v1/board");
  EXPECT_EQ(top.size(), 1u) << top.dump();
  ASSERT_TRUE(top.contains(kSession));
  EXPECT_EQ(top[kSession].size(), 1u) << top.dump();
  EXPECT_EQ(top[kSession][0]["name"], "Taken");
}

// A request whose body never ends, a byte a second.
int SlowClient(int port, std::atomic<bool>& stop) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fd;
  const std::string head = "POST /api/v1/recordings HTTP/1.1\r\nHost: board\r\nContent-Type: application/x-vaskaro-recording\r\n"
                           "Content-Length: 5000\r\n\r\nvaskaro-recording 1\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::thread([fd, &stop] {
    while (!stop && ::send(fd, "#", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
  }).detach();
  return fd;
}

TEST_P(BoardApi, ASlowClientIsCutOffWhileOthersAreServed) {
  TempDir dir;
  BoardServer board(dir, {"--body-seconds", "3"}, GetParam());
  board.Start();
  std::atomic<bool> stop{false};
  const auto started = std::chrono::steady_clock::now();
  const int fd = SlowClient(board.Port(), stop);
  for (int i = 0; i < 10; ++i) {
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(board.Get("/healthz").value("status", ""), "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(900)) << "another client waited";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  char chunk[512];
  for (ssize_t n = 0; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  const auto took = std::chrono::steady_clock::now() - started;
  stop = true;
  ::close(fd);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408") << answer;
  EXPECT_NE(answer.find("did not arrive whole within 3 s"), std::string::npos) << answer;
  EXPECT_LT(took, std::chrono::seconds(8));
}

// A connection kept open, used as a front uses it: a request, then its answer, then the next.
class KeptConnection {
 public:
  explicit KeptConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{3, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~KeptConnection() { ::close(fd_); }
  // Sends the parts a moment apart, and reads one answer: its status line and body ("" if none came).
  std::string Exchange(const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
      ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::size_t head = std::string::npos;
    while ((head = buffer_.find("\r\n\r\n")) == std::string::npos && Read()) {
    }
    if (head == std::string::npos) return "";
    const std::size_t length = buffer_.find("Content-Length: ");
    const std::size_t size = length < head ? std::stoul(buffer_.substr(length + 16)) : 0;
    while (buffer_.size() < head + 4 + size && Read()) {
    }
    const std::string answer = buffer_.substr(0, buffer_.find("\r\n")) + " " + buffer_.substr(head + 4, size);
    buffer_.erase(0, std::min(buffer_.size(), head + 4 + size));
    return answer;
  }

 private:
  bool Read() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    return n > 0;
  }
  int fd_;
  std::string buffer_;
};

// On a kept connection, each request is answered once and in order, and nothing in the body
// of a request that was refused is taken for a request. (A body with a GET, or with a POST to
// an address that takes none, is left unread by the HTTP library: the front passes none.)
TEST_P(BoardApi, OnAKeptConnectionABodyIsNeverTakenForARequest) {
  TempDir dir;
  BoardServer board(dir, {"--keep-alive", "100", "--submit-rate", "1"}, GetParam());
  board.Start();
  const std::string smuggled = "GET /healthz HTTP/1.1\r\nHost: board\r\n\r\n";
  const auto head = [&](const std::string& line, const std::string& type) {
    return line + " HTTP/1.1\r\nHost: board\r\n" + (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
           "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n";
  };
  const std::string recording = "application/x-vaskaro-recording";
  struct Case {
    const char* what;
    std::string head;
    std::string status;
  } const cases[] = {
      {"not a recording", head("POST /api/v1/recordings", recording), "HTTP/1.1 400"},
      {"over the rate", head("POST /api/v1/recordings", recording), "HTTP/1.1 429"},
      {"a recording of another type", head("POST /api/v1/recordings", "text/plain"), "HTTP/1.1 415"},
      {"a session asked for with a body", head("POST /api/v1/sessions", "text/plain"), "HTTP/1.1 201"},
  };
  KeptConnection c(board.Port());
  for (const Case& k : cases) {
    const std::string answer = c.Exchange({k.head, smuggled});
    EXPECT_EQ(answer.substr(0, 12), k.status) << k.what << ": " << answer;
    const std::string next = c.Exchange({"GET /api/v1/board HTTP/1.1\r\nHost: board\r\n\r\n"});
    EXPECT_EQ(next.substr(0, 12), "HTTP/1.1 200") << k.what << ": " << next;
    EXPECT_EQ(next.find("\"status\""), std::string::npos) << k.what << ": its body was answered as a request";
  }
}

// Behind a front, a client is the address the front names (X-Real-IP); the header of anyone
// else is not taken.
TEST_P(BoardApi, AClientIsTheAddressATrustedFrontNames) {
  struct Case {
    const char* trusted;
    std::vector<std::pair<std::string, int>> sessions;  // X-Real-IP, status
  } const cases[] = {
      {"127.0.0.1", {{"192.0.2.1", 201}, {"192.0.2.1", 429}, {"192.0.2.2", 201}, {"not an address", 201}, {"", 429}}},
      {"127.0.0.9", {{"192.0.2.1", 201}, {"192.0.2.2", 429}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    BoardServer board(dir, {"--session-rate", "1", "--trust-proxy", c.trusted}, GetParam());
    board.Start();
    for (const auto& [client, status] : c.sessions) {
      httplib::Headers headers;
      if (!client.empty()) headers.emplace("X-Real-IP", client);
      auto r = board.Client().Post("/api/v1/sessions", headers, "", "application/json");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, status) << "front " << c.trusted << ", client " << client;
    }
  }
}

TEST_P(BoardApi, LimitsSessionsAndSubmissionsPerAddress) {
  TempDir dir;
  BoardServer board(dir, {"--session-rate", "3", "--submit-rate", "2"}, GetParam());
  board.Start();
  for (int i = 0; i < 3; ++i) board.NewSession();
  auto r = board.Client().Post("/api/v1/sessions", "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  EXPECT_GE(std::atoi(r->get_header_value("Retry-After").c_str()), 1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(board.Submit("not a recording").first, 400);
  const auto [status, answer] = board.Submit("not a recording");
  EXPECT_EQ(status, 429);
  EXPECT_NE(answer.value("error", "").find("too many recordings from this address"), std::string::npos) << answer.dump();
}

TEST_P(BoardApi, HidesAnEntryAndMarksWhatALaterBuildPlaysOtherwise) {
  TempDir dir;
  BoardServer board(dir, {}, GetParam());
  board.Start();
  std::vector<std::int64_t> ids;
  for (const char* name : {"Rude", "Kept"}) {
    const Game g = PlayGame(dir / name, SweepingKeys(1, name), std::string(name) == "Rude" ? "01:02:03.04" : "20:21:22.23");
    const auto [status, sent] = board.Submit(g.recording);
    ASSERT_EQ(status, 201);
    ids.push_back(sent["id"]);
    EXPECT_EQ(board.AwaitDecided(ids.back())["state"], "verified");
  }
  const auto [hidden, out] = board.Command({"hide", std::to_string(ids[0]), "--reason", "a rude name"});
  EXPECT_EQ(hidden, 0) << out;
  EXPECT_EQ(board.Command({"hide", "999", "--reason", "x"}).first, 1);
  EXPECT_EQ(board.Get("/api/v1/recordings/" + std::to_string(ids[0]))["hidden_reason"], "a rude name");
  EXPECT_EQ(board.Client().Get("/api/v1/recordings/" + std::to_string(ids[0]) + "/file")->status, 410);

  // A later build, which plays the recordings otherwise.
  const std::string other = OtherPlayer(dir.Path().string());
  const auto [status, output] = board.Command({"reverify", "--player", other});
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("playing 2 recordings back on vaskaro "), std::string::npos) << output;
  const json kept = board.Get("/api/v1/recordings/" + std::to_string(ids[1]));
  ASSERT_EQ(kept["results"].size(), 2u) << kept.dump();
  EXPECT_EQ(kept["results"][1]["outcome"], "incompatible");
  EXPECT_EQ(kept["state"], "verified");
  EXPECT_EQ(kept["entries"][0]["name"], "Kept") << "never scored anew";
  const json top = board.Get("/api/v1/board");
  ASSERT_EQ(top[kOffline].size(), 1u) << top.dump();
  EXPECT_EQ(top[kOffline][0]["name"], "Kept");
  ASSERT_EQ(top[kOffline][0]["incompatible"].size(), 1u) << top.dump();
  EXPECT_EQ(top[kOffline][0]["incompatible"][0], kept["results"][1]["build"]);
  EXPECT_NE(board.Command({"reverify", "--player", other}).second.find("playing 0 recordings"), std::string::npos);
}

}  // namespace

// The real board for the end-to-end tests, on either store: with SQLite, vaskaro-board serve
// on a free loopback port with a real SQLite file in a temporary folder; with PostgreSQL, a
// serve process and a worker process sharing a database of a real server of the tests' own.
// Driven over HTTP, and sent real games played on the headless host.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board_test_util.h"

namespace board_testing {

using nlohmann::json;

// A game played headless, recorded. Its category on the board is kSession or kOffline.
inline constexpr const char* kSession = "unlimited session";
inline constexpr const char* kOffline = "unlimited offline";

struct Game {
  std::string recording;  // the recording's text
  std::string table;      // the score file it saved
  int score = 0;          // the score of its new entry (entry 1 of a fresh table)
  std::string name;
};

// Keys of a game that sweeps the field row by row `cycles` times, then ends it with Esc,
// types `name` for the TOP 10 and quits: a score that depends on the start time.
std::string SweepingKeys(int cycles, const std::string& name);

// Plays `keys` in a fresh game folder `dir` at the start time of day `start` ("HH:MM:SS.cc"),
// for the board session `session` (none when empty), on the PC preset `unlimited`; frames
// dumped into `dumpDir` when given.
Game PlayGame(const std::string& dir, const std::string& keys, const std::string& start, const std::string& session = "",
              const std::string& dumpDir = "");

// `count` different games (start times spread over the day) of `cycles` sweeps (one more for
// every second game), their names `prefix` and a number, played four at a time in `dir`.
std::vector<Game> PlayGames(const TempDir& dir, int count, int cycles, const std::string& prefix = "P");

// How many of a recording's log lines (its state's "log") are of `event`.
int Events(const json& state, const std::string& event);

// The recording's text with the first line that starts with `from` replaced by `to`.
std::string Edited(const std::string& recording, const std::string& from, const std::string& to);

// The stores every end-to-end check of the board runs on: a test of it skips, with the reason,
// on a store this machine cannot have.
class OnEachStore : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
};
std::string StoreName(const ::testing::TestParamInfo<std::string>& store);
#define VASKARO_ON_EACH_STORE(suite) \
  INSTANTIATE_TEST_SUITE_P(Stores, suite, ::testing::Values("sqlite", "postgresql"), board_testing::StoreName)

class BoardServer {
 public:
  // Serves from `dir` (the database or its address, the salt, the log, the playbacks), with
  // these options added: to serve, or to the worker those of playbacks. `store` is "sqlite"
  // or "postgresql"; a second board on the same folder has the same database.
  BoardServer(const TempDir& dir, std::vector<std::string> options = {}, const std::string& store = "sqlite");
  ~BoardServer();
  BoardServer(const BoardServer&) = delete;
  BoardServer& operator=(const BoardServer&) = delete;

  void Start();
  // Sends the signal to the board's processes and waits for them to end; the first exit
  // status that is not 0 (128 + signal if killed).
  int Stop(int signal);
  bool Running() const { return pid_ > 0; }
  int Port() const { return port_; }
  std::string Log() const;
  // The --db address.
  const std::string& Store() const { return address_; }
  // Runs `sql` on the board's database from outside.
  void Sql(const std::string& sql) const;

  httplib::Client Client() const;
  // The JSON of GET `path`; null when the answer is not JSON.
  json Get(const std::string& path) const;
  // POST of a recording: the status and the answer, always an object (status 0 and "error"
  // saying why when no answer came).
  std::pair<int, json> Submit(const std::string& body, const std::string& type = "application/x-vaskaro-recording") const;
  json NewSession() const;
  // The recording's state once it is not pending (fails the test after `seconds`).
  json AwaitDecided(std::int64_t id, int seconds = 60) const;
  // Runs `vaskaro-board ARGS --db ...` on the same database; its exit status and output.
  std::pair<int, std::string> Command(const std::vector<std::string>& args) const;

 private:
  std::string dir_;
  std::vector<std::string> serveOptions_, workerOptions_;
  std::string address_;
  bool shared_ = false;  // PostgreSQL: a worker process beside serve
  pid_t pid_ = -1;       // serve
  pid_t worker_ = -1;
  int port_ = 0;
};

// The options of the workers (to the worker process on a shared store).
bool IsWorkerOption(const std::string& option);
// Starts a vaskaro-board with `args`, its output appended to `log`, the environment with
// `env` added, in the network namespace `netns` (/run/netns/NAME) when one is given; its
// process, which dies with the thread that started it.
pid_t StartBoardProcess(const std::vector<std::string>& args, const std::string& log, const std::vector<std::string>& env = {},
                        const std::string& netns = "");

// A player that is the real one but waits `seconds` before each playback (for the tests that
// need playbacks in flight), written into `dir`.
std::string SlowPlayer(const std::string& dir, double seconds);
// A player that is the real one but plays each recording with its first score line changed:
// a build of the game that plays recordings otherwise.
std::string OtherPlayer(const std::string& dir);

// Sends `request` as it is to the board's port and reads the answer until the board closes.
std::string RawRequest(int port, const std::string& request);

// Runs a program to its end: its exit status and what it wrote on standard output and error.
std::pair<int, std::string> RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                       const std::string& dir = "");

// Processes whose command line names `folder` (the playbacks still running in it).
int ProcessesRunningIn(const std::string& folder);

}  // namespace board_testing

/*
 * Plays scripted games headless and runs the board program as real child processes, so that tests
 * can drive it over HTTP. SweepingKeys and PlayGame yield a recording, Submit posts one, and
 * AwaitDecided polls until the board has decided it. BoardServer takes its options and store at
 * construction; Start must succeed before any request, since the port is learnt from the log. Stop
 * signals and reaps the processes, and the destructor does the same for those still running.
 * Database, or its address, and log stay in the folder, so a second board there carries on with
 * them.
 */
#include "board_server.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pg_cluster.h"

extern char** environ;

namespace board_testing {
namespace {

namespace fs = std::filesystem;

// The board may answer and close a connection while a test is still sending.
[[maybe_unused]] const bool kSigpipeIgnored = [] {
  ::signal(SIGPIPE, SIG_IGN);
  // Set while statics are initialised, before any test runs. An ignored signal stays ignored
  // across exec, so the programs started below inherit this too.
  return true;
}();

const char* const kDataFiles[] = {"VASKARO.PAL", "tolpi1.PCX", "tolpi2.pcx", "tolpi3.pcx"};

// The temporary stream is flushed and closed at the end of the statement, so the bytes are written
// before a program is started to read them. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ResetTable() {
  std::string t;
  for (int i = 0; i < 10; ++i) t += "0\r\n";
  for (int i = 0; i < 10; ++i) t += "Nivalux\r\n";
  return t + "1260\r\n";
}

// The process's environment without the game's settings, with `extra` added.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Searching backwards from position 0 can match only there, so this tests the prefix:
    // VASKARO_PC=x is dropped, MY_VASKARO_PC=x stays.
    if (std::string(*e).rfind("VASKARO_", 0) != 0) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into `strings`, which must outlive them unchanged. The null at the end is how
// execve finds the end of the list.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137, as a shell reports it.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

std::string SweepingKeys(int cycles, const std::string& name) {
  // The worm crawls a pixel every 10 ms of machine time; it starts at (100, 100) heading
  // right. Up the right side to the top row, then row by row down the field and back up.
  constexpr double kMsPerPixel = 10.0;
  std::string keys = "wait 3000\nkey Enter\n";
  // The wait comes before the key, so `pixels` is the way still to go in the old heading, not in
  // the one `key` sets. The first turn waits 185 * 10 + 130 = 1980 ms, then presses Up.
  const auto turn = [&](const char* key, int pixels, int extraMs = 0) {
    keys += "wait " + std::to_string(std::lround(pixels * kMsPerPixel) + extraMs) + "\nkey " + key + "\n";
  };
  turn("Up", 185, 130);  // the game's first frame comes 130 ms after Enter
  turn("Left", 60);
  // A cycle ends where it began, so it can be repeated: from (285, 40) heading left, the worm
  // crosses to x = 35 and back twice, going down 3 * 35 = 105 pixels on the way, and the last turn
  // climbs those 105. Changing one distance shifts all later cycles.
  for (int c = 0; c < cycles; ++c) {
    turn("Down", 250);
    turn("Right", 35);
    turn("Down", 250);
    turn("Left", 35);
    turn("Down", 250);
    turn("Right", 35);
    turn("Up", 250);
    turn("Left", 105);
  }
  return keys + "wait 300\nkey Esc\nwait 3000\ntext " + name + "\nkey Enter\nwait 2000\nkey Esc\n";
}

Game PlayGame(const std::string& dir, const std::string& keys, const std::string& start, const std::string& session,
              const std::string& dumpDir) {
  fs::create_directories(dir);
  for (const char* name : kDataFiles) fs::copy_file(fs::path(VASKARO_GAME_DIR) / name, fs::path(dir) / name, fs::copy_options::overwrite_existing);
  // A table left by an earlier game in the same folder would mix old entries with the new one, so
  // it is reset before each game.
  WriteFile(dir + "/vaskaro.dat", ResetTable());
  WriteFile(dir + "/keys", keys);
  // The sweep's turns are timed for a machine that charges nothing but its bus cycles.
  std::vector<std::string> env = {"VASKARO_HOST=headless", "VASKARO_KEYS=keys", "VASKARO_TIME=" + start, "VASKARO_RECORD=game.replay",
                                  "VASKARO_PC=unlimited"};
  if (!session.empty()) env.push_back("VASKARO_SESSION=" + session);
  if (!dumpDir.empty()) env.push_back("VASKARO_DUMP=" + dumpDir);
  // The keys and the recording are given as bare file names, which works because the game runs
  // with `dir` as its working directory.
  const auto [status, output] = RunProgram({std::string(VASKARO_GAME_DIR) + "/vaskaro"}, env, dir);
  EXPECT_EQ(status, 0) << output;
  Game g;
  g.recording = ReadFile(dir + "/game.replay");
  g.table = ReadFile(dir + "/vaskaro.dat");
  std::istringstream lines(g.table);
  std::string line;
  for (int i = 1; std::getline(lines, line); ++i) {
    // The table's lines end in CR LF and getline removes only the LF; without this a name would
    // keep a trailing CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (i == 1) g.score = std::atoi(line.c_str());
    if (i == 11) g.name = line;
  }
  return g;
}

std::vector<Game> PlayGames(const TempDir& dir, int count, int cycles, const std::string& prefix) {
  // Sized before the threads start: each game is stored in its own element and the vector never
  // grows, so no lock is needed.
  std::vector<Game> games(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  std::atomic<int> next{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread takes the next index from the shared counter, so no game is played twice and a
      // slow game does not hold up the other threads.
      for (int i = next++; i < count; i = next++) {
        // Game 0 starts at 3600 s, 01:00:00.00, and game 1 at 7927 s, 02:12:07.01. As 4327 and
        // 86400 have no common factor, no second of the day comes up again within 86400 games.
        const int s = (i * 4327 + 3600) % 86400;
        char start[16];
        std::snprintf(start, sizeof start, "%02d:%02d:%02d.%02d", s / 3600, s / 60 % 60, s % 60, i % 100);
        games[static_cast<std::size_t>(i)] =
            PlayGame(dir / (prefix + "game" + std::to_string(i)), SweepingKeys(cycles + i % 2, prefix + std::to_string(i)), start);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return games;
}

int Events(const json& state, const std::string& event) {
  int n = 0;
  // A state without a log, or the null that Get returns when no answer came, counts as 0 events.
  if (state.is_object() && state.contains("log")) {
    for (const json& l : state["log"]) n += l["event"] == event ? 1 : 0;
  }
  return n;
}

std::string Edited(const std::string& recording, const std::string& from, const std::string& to) {
  // The line break in the search ties the match to the start of a line. When nothing is found,
  // npos + 1 wraps round to 0, which the next lines take as "not found".
  const std::size_t at = recording.find("\n" + from) + 1;
  EXPECT_NE(at, 0u) << "no line starts with " << from;
  if (at == 0) return recording;
  // The whole line is replaced, not just `from`, and its line break stays: with from "scores" and
  // to "x", "a\nscores 0 5\nb" becomes "a\nx\nb".
  const std::size_t end = recording.find('\n', at);
  return recording.substr(0, at) + to + recording.substr(end);
}

namespace {

std::string Script(const std::string& path, const std::string& text) {
  WriteFile(path, "#!/bin/sh\n" + text);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

}  // namespace

std::string RawRequest(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // Limits each recv to 20 s. On a timeout recv returns -1, which ends the reading loop with
  // whatever has arrived, so a connection left open cannot hang the test.
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // When the connection fails or the request is not sent in full, the answer stays empty.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    for (ssize_t n = 0; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string SlowPlayer(const std::string& dir, double seconds) {
  // A version query is answered without the delay. The exec replaces the shell, so the caller gets
  // the real player's exit status and its signals reach the player itself.
  return Script(dir + "/slow-player", "[ \"$1\" = --version ] || sleep " + std::to_string(seconds) + "\nexec " + VASKARO_GAME_DIR +
                                          "/vaskaro-replay \"$@\"\n");
}

std::string OtherPlayer(const std::string& dir) {
  const std::string real = std::string(VASKARO_GAME_DIR) + "/vaskaro-replay";
  // Version queries go to the real player, so this one reports the same version. The sed range
  // ends at the first line matching "scores 0" and the empty pattern reuses that match, so just
  // that line changes: "scores 0 12" becomes "scores 09 12". The edit goes into a copy; the
  // recording itself stays as it is.
  return Script(dir + "/other-player", "[ \"$1\" = --version ] && exec " + real + " --version\n"
                                       "recording=$1\nshift\n"
                                       "sed '0,/^scores 0/s//scores 09/' \"$recording\" > \"$recording.other\"\n"
                                       "exec " + real + " \"$recording.other\" \"$@\"\n");
}

std::pair<int, std::string> RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& dir) {
  int fds[2];
  // Close-on-exec keeps the pipe out of programs that other threads start at the same time, as
  // PlayGames does; one holding the write end would keep the read below from ending. The copies
  // dup2 makes do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, "no pipe"};
  // Everything that allocates is built before the fork: in a child of a threaded process another
  // thread may have held the allocator's lock, so only async-signal-safe calls are made there
  // until exec.
  const std::vector<std::string> environment = Environment(env);
  std::vector<char*> argv = Pointers(args), envp = Pointers(environment);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    // Status 126 means the folder could not be entered, 127 that the program could not be
    // executed.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // Read to the end before waiting: a program that fills the pipe blocks until someone reads, and
  // waiting first would then never return.
  std::string output;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {ExitStatus(status), output};
}

void OnEachStore::SetUp() {
  if (GetParam() != "postgresql") return;
  std::string why;
  // A skip in SetUp also keeps the test's body from running.
  if (SharedCluster(why) == nullptr) GTEST_SKIP() << "no PostgreSQL here: " << why;
}

// Becomes part of the test's name, where GoogleTest accepts only letters, digits and underscores.
std::string StoreName(const ::testing::TestParamInfo<std::string>& store) { return store.param; }

// On a shared store an option not listed here goes to serve, so a new option for playbacks has to
// be added to this list.
bool IsWorkerOption(const std::string& option) {
  for (const char* o : {"--jobs", "--player", "--work", "--max-cpu-seconds", "--memory-mib", "--lease-seconds", "--attempts", "--grace-seconds"}) {
    if (option == o) return true;
  }
  return false;
}

pid_t StartBoardProcess(const std::vector<std::string>& args, const std::string& log, const std::vector<std::string>& env,
                        const std::string& netns) {
  // As in RunProgram, all allocation comes before the fork. Unlike there, the VASKARO_ variables
  // of this process are passed on.
  std::vector<char*> argv = Pointers(args);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp = Pointers(environment);
  const std::string space = "/run/netns/" + netns;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Appending lets serve and the worker write to one log without overwriting each other, and
    // keeps the text of earlier starts.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is sent only for a parent that dies after the prctl call. If it died
    // before, the child already has another parent and must end by itself.
    if (::getppid() != parent) ::_exit(1);
    if (!netns.empty()) {
      const int ns = ::open(space.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) ::_exit(125);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Returns without knowing whether the exec worked; a failure shows only as an exit status of 125
  // or 127 when the caller waits for the process.
  return pid;
}

BoardServer::BoardServer(const TempDir& dir, std::vector<std::string> options, const std::string& store)
    : dir_(dir.Path().string()), shared_(store == "postgresql") {
  // Options come as pairs of name and value. With PostgreSQL {"--jobs", "2"} goes to the worker;
  // with SQLite serve gets every pair, as there is no worker process.
  for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
    auto& to = shared_ && IsWorkerOption(options[i]) ? workerOptions_ : serveOptions_;
    to.insert(to.end(), {options[i], options[i + 1]});
  }
  if (!shared_) {
    address_ = "sqlite:" + dir_ + "/board.db";
    return;
  }
  // One database for the folder, as one SQLite file would be.
  const std::string remembered = dir_ + "/store-address";
  address_ = ReadFile(remembered);
  // No remembered address means that no board has used this folder yet, so a database is created
  // and its address written down for the next one.
  if (address_.empty()) {
    std::string why;
    PgCluster* cluster = SharedCluster(why);
    if (cluster == nullptr) {
      ADD_FAILURE() << why;
      return;
    }
    address_ = cluster->NewDatabase();
    WriteFile(remembered, address_);
  }
}

BoardServer::~BoardServer() {
  // A test that leaves early on a failed assertion thus leaves no process behind.
  if (pid_ > 0 || worker_ > 0) Stop(SIGKILL);
}

void BoardServer::Sql(const std::string& sql) const {
  if (shared_) {
    std::string why;
    SharedCluster(why)->Sql(PgCluster::DatabaseOf(address_), sql);
    return;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/board.db").c_str(), &db), SQLITE_OK);
  // A running board may hold the database's lock; wait up to 5 s for it instead of failing at
  // once.
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

std::string BoardServer::Log() const { return ReadFile(dir_ + "/board.log"); }

void BoardServer::Start() {
  const std::string log = dir_ + "/board.log";
  std::vector<std::string> args = {VASKARO_BOARD_PROGRAM, "serve", "--db", address_, "--listen", "127.0.0.1:0", "--web", "none",
                                   "--data", VASKARO_GAME_DIR, "--session-rate", "0", "--submit-rate", "0", "--salt-file", dir_ + "/salt"};
  args.insert(args.end(), serveOptions_.begin(), serveOptions_.end());
  // The log is appended to on each start. Only text after this point counts, or a restart would
  // find the old "listening" line and take the old port.
  const std::size_t before = Log().size();
  if (shared_) {
    std::vector<std::string> work = {VASKARO_BOARD_PROGRAM, "worker", "--db", address_, "--data", VASKARO_GAME_DIR, "--work", dir_ + "/playbacks"};
    work.insert(work.end(), workerOptions_.begin(), workerOptions_.end());
    worker_ = StartBoardProcess(work, log);
  }
  pid_ = StartBoardProcess(args, log);
  constexpr std::string_view kListening = "listening on http://127.0.0.1:";
  // At most 400 * 25 ms = 10 s of waiting. On a shared store the worker must have reported too, so
  // that a recording sent right after Start finds it up.
  for (int tries = 0; tries < 400; ++tries) {
    const std::string text = Log().substr(before);
    const std::size_t at = text.find(kListening);
    if (at != std::string::npos && (!shared_ || text.find(" verifications at a time") != std::string::npos)) {
      port_ = std::atoi(text.c_str() + at + kListening.size());
      return;
    }
    int status = 0;
    // A process that has already ended cannot become ready, so give up now rather than after the
    // full wait.
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || (shared_ && ::waitpid(worker_, &status, WNOHANG) == worker_)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  Stop(SIGKILL);
  FAIL() << "the board did not start:\n" << Log();
}

int BoardServer::Stop(int signal) {
  // Each pid becomes -1 once its process is reaped, so a second Stop returns here and does not
  // signal a number the system may have given to another process.
  if (pid_ <= 0 && worker_ <= 0) return -1;
  int result = 0;
  // The worker first, as a board of one process stops its workers before it ends.
  for (pid_t* pid : {&worker_, &pid_}) {
    if (*pid <= 0) continue;
    ::kill(*pid, signal);
    int status = 0;
    ::waitpid(*pid, &status, 0);
    *pid = -1;
    if (result == 0) result = ExitStatus(status);
  }
  return result;
}

httplib::Client BoardServer::Client() const {
  // Made anew for every call, so requests share no connection and a restarted board is reached on
  // its new port.
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  return c;
}

json BoardServer::Get(const std::string& path) const {
  auto r = Client().Get(path);
  if (!r) return nullptr;
  // Parsing with exceptions off gives a discarded value for a body that is not JSON; it is not an
  // object, which is what callers such as AwaitDecided check. The HTTP status is not looked at, so
  // an error's JSON is returned like any other.
  return json::parse(r->body, nullptr, false);
}

std::pair<int, json> BoardServer::Submit(const std::string& body, const std::string& type) const {
  auto r = Client().Post("/api/v1/recordings", body, type);
  if (!r) return {0, json{{"error", "no answer: " + httplib::to_string(r.error())}}};
  json answer = json::parse(r->body, nullptr, false);
  // Any JSON other than an object is replaced as well, so callers can look up "error" without
  // checking the type; the HTTP status is kept.
  if (!answer.is_object()) answer = json{{"error", "not a JSON object: " + r->body.substr(0, 200)}};
  return {r->status, answer};
}

json BoardServer::NewSession() const {
  auto r = Client().Post("/api/v1/sessions", "", "application/json");
  // A status other than 201 fails the test but does not stop it; the body is still returned, or
  // null when no answer came.
  EXPECT_TRUE(r && r->status == 201);
  return r ? json::parse(r->body, nullptr, false) : json();
}

json BoardServer::AwaitDecided(std::int64_t id, int seconds) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  json state;
  while (std::chrono::steady_clock::now() < until) {
    state = Get("/api/v1/recordings/" + std::to_string(id));
    // An object without a "state", such as an error answer, reads as "" and is returned at once.
    // No answer, or one that is not an object, is polled again until the deadline.
    if (state.is_object() && state.value("state", "") != "pending") return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "recording " << id << " still pending after " << seconds << " s";
  return state;
}

std::pair<int, std::string> BoardServer::Command(const std::vector<std::string>& args) const {
  std::vector<std::string> full = {VASKARO_BOARD_PROGRAM};
  full.insert(full.end(), args.begin(), args.end());
  full.insert(full.end(), {"--db", address_});
  // `args` must not be empty. Playbacks of reverify get their own folder, apart from the
  // "playbacks" folder the worker uses.
  if (args[0] == "reverify") full.insert(full.end(), {"--data", VASKARO_GAME_DIR, "--work", dir_ + "/reverify"});
  return RunProgram(full);
}

int ProcessesRunningIn(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream cmd(e.path() / "cmdline");
    std::string line;
    // Arguments in cmdline are separated by NUL bytes, which getline reads through, so `folder` is
    // found in any of them. Entries of /proc that are no process, or one that has just ended, give
    // an empty line and count as 0.
    std::getline(cmd, line);
    n += line.find(folder) != std::string::npos ? 1 : 0;
  }
  return n;
}

}  // namespace board_testing

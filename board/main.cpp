// vaskaro-board: the world TOP 100 that trusts only replays.
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "board/api.h"
#include "board/log.h"
#include "board/options.h"
#include "board/secret.h"
#include "board/store.h"
#include "board/verify.h"
#include "board/workers.h"
#include "hosts/input_file.h"
#include "hosts/replay.h"

namespace board {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxWebFile = 32u << 20;
constexpr int kReadTimeoutSeconds = 5;   // one read of a request; the body as a whole has --body-seconds
constexpr int kKeepAliveSeconds = 5;  // a front keeps its idle connections a little shorter
constexpr int kListenBacklog = 1024;  // connections the system holds for the board before it takes them

// The listening socket on `port` is given a queue of kListenBacklog connections: cpp-httplib
// listens with 5, so a burst of clients (one request a connection without a front) overflows
// it and some of them are dropped without an answer. Listening again on a listening socket only
// changes its queue.
void LengthenListenQueue(int port) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    const int bound = address.ss_family == AF_INET    ? ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port)
                      : address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
                                                      : -1;
    if (bound == port && ::listen(fd, kListenBacklog) != 0) {
      LogLine("cannot lengthen the queue of waiting connections: " + std::string(std::strerror(errno)));
    }
  }
}

fs::path ProgramDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : exe.parent_path();
}

std::string FirstExisting(const std::vector<fs::path>& candidates) {
  std::error_code ec;
  for (const fs::path& p : candidates) {
    if (fs::exists(p, ec)) return p.lexically_normal().string();
  }
  return {};
}

// This build's data files, as the player finds them: name, SHA-256.
bool DataFiles(const std::string& dir, std::map<std::string, std::string>& files, std::string& error) {
  for (const std::string_view name : hosts::replay::kDataFileNames) {
    const std::string sha = hosts::replay::FileSha(dir, name);
    if (sha == "missing") {
      error = "the data file " + std::string(name) + " is not in " + dir;
      return false;
    }
    files[std::string(name)] = sha;
  }
  return true;
}

// The game page's files by name: only these are served, whatever a request asks for.
std::map<std::string, std::string> WebFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file(ec) || e.file_size(ec) > kMaxWebFile ||
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") != std::string::npos) {
      continue;
    }
    std::string bytes, error;
    if (hosts::ReadInputFile(e.path().string(), kMaxWebFile, bytes, error) && bytes.size() <= kMaxWebFile) {
      files[name] = std::move(bytes);
    }
  }
  return files;
}

// Folders of playbacks that a board killed outright left behind; those of a board still
// running beside this one (on the same folder) stay.
void ClearWorkDir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("playback-", 0) != 0) continue;
    const pid_t owner = PlaybackOwner(name);
    if (owner <= 0 || (::kill(owner, 0) != 0 && errno == ESRCH)) fs::remove_all(e.path(), ec);
  }
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "board";
  return name;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "vaskaro-board: %s\n", why.c_str());
  return 1;
}

// The signals that end the board are taken by one thread; every other thread (and so every
// playback's child until it resets its mask) has them blocked.
sigset_t BlockEndingSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return ending;
}

void LogStopping(int signal, int graceSeconds) {
  LogLine(std::string("stopping on ") + strsignal(signal) + ": the playbacks in flight may finish for " +
          std::to_string(graceSeconds) + " s");
}

void LogStopped(Store& store) {
  try {
    const QueueCounts q = store.Queue();
    store.Note("stopped", std::to_string(q.queued) + " jobs queued", NowMs());
    LogLine("stopped; " + std::to_string(q.queued) + " jobs queued for the next start");
  } catch (const StoreError& e) {
    LogLine(std::string("stopped; the store: ") + e.what());
  }
}

// Serves the API and the pages; with `ws`, runs the workers too (a store of this process only).
int Serve(const Options& o, Store& store, std::optional<WorkerSetup> ws, ServerSetup ss) {
  const sigset_t ending = BlockEndingSignals();
  std::unique_ptr<Workers> workers = ws ? std::make_unique<Workers>(store, std::move(*ws)) : nullptr;
  httplib::Server server;
  const auto threads = static_cast<std::size_t>(o.httpThreads);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_write_timeout(kReadTimeoutSeconds, 0);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_keep_alive_max_count(static_cast<std::size_t>(o.keepAlive));
  // An answer is written in more than one piece: without this, a kept connection waits for the
  // peer's delayed acknowledgement (some 40 ms) before the last piece goes.
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(ss.limits.maxBytes + 1);
  const auto api = InstallRoutes(server, store, workers.get(), std::move(ss));
  int port = o.listenPort;
  if (port == 0) {
    port = server.bind_to_any_port(o.listenHost);
  } else if (!server.bind_to_port(o.listenHost, port)) {
    port = -1;
  }
  if (port < 0) return Fail("cannot listen on " + o.listenHost + ":" + std::to_string(o.listenPort));
  LengthenListenQueue(port);

  store.Note("started", "listening on " + o.listenHost + ":" + std::to_string(port), NowMs());
  if (workers) workers->Start();
  std::thread signals([&] {
    int signal = 0;
    sigwait(&ending, &signal);
    LogStopping(signal, workers ? o.graceSeconds : 0);
    server.stop();
  });
  const std::string host = o.listenHost.find(':') != std::string::npos ? "[" + o.listenHost + "]" : o.listenHost;
  LogLine("listening on http://" + host + ":" + std::to_string(port) + "/ " +
          (workers ? "with " + std::to_string(o.jobs) + " verification workers" : "for the workers of the shared store"));
  server.listen_after_bind();
  signals.join();
  if (workers) workers->Stop(std::chrono::seconds(o.graceSeconds));
  LogStopped(store);
  return 0;
}

// Verifies the jobs of a shared store until a signal ends it.
int Work(const Options& o, Store& store, WorkerSetup ws) {
  const sigset_t ending = BlockEndingSignals();
  const std::string name = ws.name;
  Workers workers(store, std::move(ws));
  store.Note("started", "worker " + name + ", " + std::to_string(o.jobs) + " at a time", NowMs());
  workers.Start();
  LogLine("working as " + name + ": " + std::to_string(o.jobs) + " verifications at a time");
  int signal = 0;
  sigwait(&ending, &signal);
  LogStopping(signal, o.graceSeconds);
  workers.Stop(std::chrono::seconds(o.graceSeconds));
  LogLine(std::to_string(workers.Done()) + " verified by this worker");
  LogStopped(store);
  return 0;
}

int Run(const std::vector<std::string>& args) {
  Options o;
  std::string error;
  if (!ParseOptions(args, o, error)) {
    std::fprintf(stderr, "vaskaro-board: %s (vaskaro-board --help lists the options)\n", error.c_str());
    return 2;
  }
  if (o.command == Command::kHelp) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (o.command == Command::kVersion) {
    std::printf("vaskaro-board %s\n", VASKARO_VERSION);
    return 0;
  }
  std::unique_ptr<Store> store = OpenStore(o.db, error);
  if (!store) return Fail(error);
  if (PrintableAddress(o.db) != o.db) {
    LogLine("the password in --db shows in the list of processes: put it in a passfile (passfile= or PGPASSFILE)");
  }
  if (o.command == Command::kHide) {
    if (!store->Hide(o.hideId, o.hideReason, NowMs())) return Fail("there is no recording " + std::to_string(o.hideId));
    std::printf("vaskaro-board: recording %lld is off the board\n", static_cast<long long>(o.hideId));
    return 0;
  }

  // Serve nodes of a shared store play nothing: they need the data files only, to refuse a
  // recording of others.
  const bool plays = o.command != Command::kServe || !IsSharedStore(o.db);
  const fs::path here = ProgramDir();
  const std::string player = !o.player.empty() ? o.player
                                               : FirstExisting({here / "vaskaro-replay", here / "../game/vaskaro-replay",
                                                                here / "../games/vaskaro-replay", here / "../bin/vaskaro-replay"});
  if (player.empty() && (plays || o.dataDir.empty())) {
    return Fail("the game's player vaskaro-replay is not beside this program; give --player");
  }
  std::string dataDir = o.dataDir;
  if (dataDir.empty()) {
    const fs::path playerDir = fs::absolute(player).parent_path();
    for (const fs::path& dir : {playerDir, playerDir / "../share/vaskaro", playerDir / "../../share/vaskaro", playerDir / "../share/games/vaskaro"}) {
      std::error_code ec;
      if (dataDir.empty() && fs::exists(dir / std::string(hosts::replay::kDataFileNames[0]), ec)) dataDir = dir.lexically_normal().string();
    }
  }
  if (dataDir.empty()) return Fail("the game's data files are not where the player keeps them; give --data");
  const std::string dbPath = o.db.rfind("sqlite:", 0) == 0 ? o.db.substr(7) : "";
  std::string workDir = o.workDir;
  if (workDir.empty() && !dbPath.empty()) workDir = (fs::absolute(dbPath).parent_path() / "playbacks").string();
  if (workDir.empty() && plays) return Fail("this store needs --work DIR, a folder of this machine for the playbacks");

  WorkerSetup ws;
  ws.player.player = player.empty() ? "" : fs::absolute(player).string();
  ws.player.dataDir = fs::absolute(dataDir).string();
  ws.player.workDir = workDir.empty() ? "" : fs::absolute(workDir).string();
  ws.player.memoryBytes = o.memoryMiB << 20;
  ws.player.maxCpuSeconds = o.maxCpuSeconds;
  ws.jobs = o.jobs;
  ws.leaseMs = o.leaseSeconds * 1000LL;
  ws.maxAttempts = o.attempts;
  ws.name = HostName() + ":" + std::to_string(::getpid());
  ServerSetup ss;
  if (!DataFiles(ws.player.dataDir, ss.dataFiles, error)) return Fail(error);
  if (plays) {
    ws.build = PlayerBuild(ws.player.player, ss.dataFiles, error);
    if (ws.build.empty()) return Fail(error);
    ClearWorkDir(ws.player.workDir);
  }
  if (o.command == Command::kWorker) {
    LogLine("store " + Escaped(PrintableAddress(o.db)) + ", player " + ws.build + ", playbacks in " + ws.player.workDir);
    return Work(o, *store, std::move(ws));
  }

  if (o.command == Command::kReverify) {
    const int queued = store->QueueReverify(ws.build, NowMs());
    std::printf("vaskaro-board: playing %d recordings back on %s\n", queued, ws.build.c_str());
    ws.untilIdle = true;
    Workers workers(*store, ws);
    workers.Start();
    workers.Join();
    std::printf("vaskaro-board: %d played back; incompatible ones are marked on the board\n", workers.Done());
    return 0;
  }

  const std::string saltFile = !o.saltFile.empty() ? o.saltFile : dbPath.empty() ? "" : dbPath + ".salt";
  if (saltFile.empty()) return Fail("this store needs --salt-file");
  if (!LoadOrMakeSalt(saltFile, ss.salt, error)) return Fail(error);
  ss.limits.maxBytes = o.maxBytes;
  ss.limits.maxEvents = o.maxEvents;
  ss.bodySeconds = o.bodySeconds;
  ss.sessionRate = o.sessionRate;
  ss.submitRate = o.submitRate;
  ss.trustedProxies = o.trustedProxies;
  const std::string webDir = o.webDir == "none" ? "" : !o.webDir.empty() ? o.webDir : FirstExisting({here / "../share/vaskaro-board/web"});
  if (!webDir.empty()) {
    ss.webFiles = WebFiles(webDir);
    if (!ss.webFiles.count("index.html")) return Fail("the game page is not in " + webDir + " (no index.html)");
  }
  LogLine("store " + Escaped(PrintableAddress(o.db)) + ", player " + (plays ? ws.build : "none") + ", game page " +
          (webDir.empty() ? "none" : webDir));
  return Serve(o, *store, plays ? std::optional<WorkerSetup>(std::move(ws)) : std::nullopt, std::move(ss));
}

}  // namespace
}  // namespace board

int main(int argc, char** argv) {
  try {
    return board::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vaskaro-board: %s\n", e.what());
    return 1;
  }
}

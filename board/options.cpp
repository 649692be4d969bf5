#include "board/options.h"

#include <charconv>

namespace board {
namespace {

bool Number(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc{} && r.ptr == text.data() + text.size() && value >= low && value <= high;
}

bool Listen(const std::string& text, Options& o) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::int64_t port = 0;
  if (host.empty() || !Number(text.substr(colon + 1), 0, 65535, port)) return false;
  o.listenHost = host;
  o.listenPort = static_cast<int>(port);
  return true;
}

}  // namespace

std::string Usage() {
  return "usage: vaskaro-board [serve] [OPTION...]\n"
         "       vaskaro-board reverify [OPTION...]\n"
         "       vaskaro-board hide ID --reason TEXT [--db ADDRESS]\n"
         "The world TOP 100 of Vaskaro. It takes a score only as a recording of the session, plays the\n"
         "recording back itself with the game's own player and enters what its playback saved.\n"
         "  serve (the default)  the API, the board's pages and the game page on one address, with the\n"
         "                       verification workers\n"
         "  reverify             plays every verified recording back on the current build; one that no\n"
         "                       longer matches is marked incompatible with it, never scored anew\n"
         "  hide ID              takes a recording's entries off the board, with the reason logged\n"
         "Options:\n"
         "  --db ADDRESS         the store: sqlite:PATH (default sqlite:vaskaro-board.db)\n"
         "  --listen HOST:PORT   where to serve (default 127.0.0.1:8080; port 0 picks a free one)\n"
         "  --jobs N             verifications at a time (default 2)\n"
         "  --player PATH        the game's vaskaro-replay (default: beside this program or the game's)\n"
         "  --data DIR           the game's data files (default: where vaskaro-replay finds them)\n"
         "  --web DIR            the game page served at /play/ (default: found beside this program;\n"
         "                       'none' for no game page)\n"
         "  --work DIR           where each playback gets its own folder (default: beside the database)\n"
         "  --salt-file PATH     the secret salt of the submitters' address hashes, made from the system's\n"
         "                       random source at the first start (default: the database's path + .salt)\n"
         "  --max-bytes N        largest recording taken (default 1048576)\n"
         "  --max-events N       most events in a recording (default 200000)\n"
         "  --max-cpu-seconds S  most CPU time of one playback (default 120)\n"
         "  --memory-mib N       memory of one playback (default 512)\n"
         "  --body-seconds S     a request's body must arrive within this (default 10)\n"
         "  --session-rate N     sessions per address and minute (default 20; 0: no limit)\n"
         "  --submit-rate N      recordings per address and minute (default 30; 0: no limit)\n"
         "  --lease-seconds S    a worker's hold on a job, renewed while it plays (default 30)\n"
         "  --attempts N         runs of a playback that cannot be done before it fails (default 3)\n"
         "  --grace-seconds S    on SIGTERM, how long playbacks in flight may finish (default 20)\n"
         "  --http-threads N     requests served at a time (default 16)\n"
         "  --help, --version\n"
         "Exit status: 0, or 1 when the board cannot start (or hide finds no such recording), 2 for\n"
         "bad arguments.\n";
}

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
  std::size_t i = 0;
  if (!args.empty() && (args[0] == "serve" || args[0] == "reverify" || args[0] == "hide")) {
    o.command = args[0] == "serve" ? Command::kServe : args[0] == "reverify" ? Command::kReverify : Command::kHide;
    ++i;
    if (o.command == Command::kHide) {
      if (i >= args.size() || !Number(args[i], 1, INT64_MAX, o.hideId)) {
        error = "hide needs the number of a recording";
        return false;
      }
      ++i;
    }
  }
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.command = Command::kHelp;
      return true;
    }
    if (a == "--version") {
      o.command = Command::kVersion;
      return true;
    }
    if (i + 1 >= args.size()) {
      error = a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument '" + a + "'";
      return false;
    }
    const std::string& v = args[++i];
    std::int64_t n = 0;
    const auto number = [&](std::int64_t low, std::int64_t high) {
      if (Number(v, low, high, n)) return true;
      error = a + " takes a whole number " + std::to_string(low) + ".." + std::to_string(high);
      return false;
    };
    if (a == "--db") {
      o.db = v;
    } else if (a == "--listen") {
      if (!Listen(v, o)) {
        error = "--listen takes HOST:PORT";
        return false;
      }
    } else if (a == "--jobs") {
      if (!number(1, 256)) return false;
      o.jobs = static_cast<int>(n);
    } else if (a == "--player") {
      o.player = v;
    } else if (a == "--data") {
      o.dataDir = v;
    } else if (a == "--web") {
      o.webDir = v;
    } else if (a == "--work") {
      o.workDir = v;
    } else if (a == "--salt-file") {
      o.saltFile = v;
    } else if (a == "--max-bytes") {
      if (!number(1024, 64 << 20)) return false;
      o.maxBytes = static_cast<std::size_t>(n);
    } else if (a == "--max-events") {
      if (!number(1, 10'000'000)) return false;
      o.maxEvents = static_cast<std::size_t>(n);
    } else if (a == "--max-cpu-seconds") {
      if (!number(1, 86400)) return false;
      o.maxCpuSeconds = static_cast<double>(n);
    } else if (a == "--memory-mib") {
      if (!number(16, 65536)) return false;
      o.memoryMiB = static_cast<std::uint64_t>(n);
    } else if (a == "--body-seconds") {
      if (!number(1, 3600)) return false;
      o.bodySeconds = static_cast<int>(n);
    } else if (a == "--session-rate") {
      if (!number(0, 1'000'000)) return false;
      o.sessionRate = static_cast<int>(n);
    } else if (a == "--submit-rate") {
      if (!number(0, 1'000'000)) return false;
      o.submitRate = static_cast<int>(n);
    } else if (a == "--lease-seconds") {
      if (!number(1, 3600)) return false;
      o.leaseSeconds = static_cast<int>(n);
    } else if (a == "--attempts") {
      if (!number(1, 100)) return false;
      o.attempts = static_cast<int>(n);
    } else if (a == "--grace-seconds") {
      if (!number(0, 3600)) return false;
      o.graceSeconds = static_cast<int>(n);
    } else if (a == "--http-threads") {
      if (!number(1, 1024)) return false;
      o.httpThreads = static_cast<int>(n);
    } else if (a == "--reason" && o.command == Command::kHide) {
      o.hideReason = v;
    } else {
      error = "unknown option '" + a + "'";
      return false;
    }
  }
  if (o.command == Command::kHide && o.hideReason.empty()) {
    error = "hide needs --reason TEXT";
    return false;
  }
  return true;
}

}  // namespace board

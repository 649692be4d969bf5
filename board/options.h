// vaskaro-board's command line.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace board {

enum class Command { kServe, kWorker, kReverify, kHide, kHelp, kVersion };

struct Options {
  Command command = Command::kServe;
  std::string db = "sqlite:vaskaro-board.db";
  std::string listenHost = "127.0.0.1";
  int listenPort = 8080;
  int jobs = 2;
  std::string player;    // empty: found beside this program or the game's
  std::string dataDir;   // empty: found as the player finds it
  std::string webDir;    // empty: found beside this program; none: no game page
  std::string workDir;   // empty: beside the database
  std::string saltFile;  // empty: the database's path with ".salt"
  std::size_t maxBytes = 1u << 20;
  std::size_t maxEvents = 200'000;
  double maxCpuSeconds = 120;
  std::uint64_t memoryMiB = 512;
  int bodySeconds = 10;
  int sessionRate = 20;  // per address and minute; 0: no limit
  int submitRate = 30;
  int leaseSeconds = 30;
  int attempts = 3;
  int graceSeconds = 20;
  int httpThreads = 16;
  // Requests per connection. One by default: after an answer to a body it did not read whole
  // (too large, too slow), the server would read the rest of that body as the next request,
  // a byte at a time if the client sends it so. Behind a front that sends each request whole
  // and no larger than maxBytes, connections can be kept.
  int keepAlive = 1;
  std::vector<std::string> trustedProxies;  // fronts whose X-Real-IP header names the client
  std::int64_t hideId = 0;
  std::string hideReason;
  std::set<std::string> given;  // the options on the command line
};

// Reads the arguments; false with `error` set when they are not usable.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);
// The --help text.
std::string Usage();

}  // namespace board

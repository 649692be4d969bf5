// The board over HTTP: the API (sessions, recordings and their states, the board as JSON),
// the pages, the game page and /healthz, with a log line per request and per-address rate
// limits. It sees the store only through its interface.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/store.h"
#include "board/submission.h"

namespace httplib {
class Server;
}

namespace board {

class Workers;

struct ServerSetup {
  SubmissionLimits limits;
  std::map<std::string, std::string> dataFiles;  // this build's data files: name, SHA-256
  std::string salt;                              // of the address hashes
  int bodySeconds = 10;
  int sessionRate = 20;  // per address and minute; 0: no limit
  int submitRate = 30;
  std::map<std::string, std::string> webFiles;  // the game page's files by name; empty: none
  std::vector<std::string> trustedProxies;      // fronts whose X-Real-IP header names the client
};

inline constexpr const char* kRecordingType = "application/x-vaskaro-recording";
inline constexpr int kTopPerCategory = 100;

class Api;

// Installs the routes on `server`; the returned object holds their state and must outlive
// the server's serving. `workers` (may be null) is woken when a job is queued.
std::shared_ptr<Api> InstallRoutes(httplib::Server& server, Store& store, Workers* workers, ServerSetup setup);

}  // namespace board

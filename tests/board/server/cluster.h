// The world board on many machines, on this one: a real PostgreSQL, the packaged nginx site in
// front (TLS), serve nodes and workers started from the packaged systemd units' own command
// lines, and each worker, where the system allows it, on a host of its own: a network
// namespace on a bridge. Everything is started from the test's main thread and dies with it.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board_server.h"
#include "pg_cluster.h"

namespace board_testing {

// Hosts on this machine: a bridge with an address of this machine, and a network namespace
// per host with a veth on the bridge, as separate machines on one network.
class HostNetwork {
 public:
  // Null with `why` set where the system does not allow it (no privileges, no ip).
  static std::unique_ptr<HostNetwork> Make(int hosts, std::string& why);
  ~HostNetwork();
  HostNetwork(const HostNetwork&) = delete;
  HostNetwork& operator=(const HostNetwork&) = delete;

  // This machine's address on the bridge, as the hosts reach it.
  const std::string& Hub() const { return hub_; }
  // The namespace of host `i` (in /run/netns).
  std::string Namespace(int i) const { return prefix_ + "w" + std::to_string(i); }
  std::string Address(int i) const;
  // Host `i`'s packets to `address`:`port` are dropped (nftables in its namespace), or pass again.
  bool Cut(int i, const std::string& address, int port, std::string& why) const;
  bool Mend(int i, std::string& why) const;

 private:
  HostNetwork() = default;
  std::string prefix_;  // of the bridge's and the namespaces' names
  std::string net_;     // "10.A.B."
  std::string hub_;
  int hosts_ = 0;
};

// What a systemd unit runs: its ExecStart line expanded as systemd does (specifiers, ${VAR} in a
// word, $VAR as words) with its Environment= lines and `environmentFile` (which wins), and the
// environment the service gets.
struct UnitCommand {
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=VALUE
};
UnitCommand ExpandUnit(const std::string& unitFile, const std::map<std::string, std::string>& environmentFile,
                       const std::map<char, std::string>& specifiers);

// nginx with the packaged site, its addresses and certificate changed for the test (each
// change must find its line, so that the site tested is the packaged one).
class Front {
 public:
  // `nodes` are the serve nodes' ports; `rates` replaces the site's limit_req rates (empty:
  // kept). Null with `why` set when nginx is not installed or will not start.
  static std::unique_ptr<Front> Start(const std::vector<int>& nodes, const std::string& rates, std::string& why);
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  int Port() const { return https_; }       // TLS
  int PlainPort() const { return http_; }   // the redirect to TLS
  // A client over TLS that checks the front's certificate, from the address `from` (one of
  // 127.0.0.0/8) when given.
  std::unique_ptr<httplib::SSLClient> Client(const std::string& from = "") const;
  std::string ErrorLog() const;

 private:
  Front() = default;
  std::string dir_;
  int https_ = 0, http_ = 0;
  pid_t pid_ = -1;
};

// The whole board: PostgreSQL, nginx, `serveNodes` serve nodes and `workers` workers.
class BoardCluster {
 public:
  struct Setup {
    int serveNodes = 2;
    int workers = 4;
    std::string frontRates;                  // see Front::Start
    std::vector<std::string> workerOptions;  // VASKARO_BOARD_WORKER_OPTIONS
    bool startWorkers = true;
    std::string serveOptions;  // added to VASKARO_BOARD_SERVE_OPTIONS
  };
  // Fails the test when a part cannot start; `network` says whether the workers have hosts of
  // their own (and why not).
  explicit BoardCluster(const TempDir& dir, Setup setup);
  ~BoardCluster();
  BoardCluster(const BoardCluster&) = delete;
  BoardCluster& operator=(const BoardCluster&) = delete;

  bool Ready() const { return ready_; }
  bool OwnHosts() const { return network_ != nullptr; }
  const std::string& NoHostsWhy() const { return noHosts_; }
  PgCluster& Database() const { return *pg_; }
  Front& Nginx() const { return *front_; }
  HostNetwork* Network() const { return network_.get(); }
  // The serve nodes' ports, and the salt of their address hashes.
  const std::vector<int>& ServePorts() const { return servePorts_; }
  const std::string& Salt() const { return salt_; }

  // Worker `i` (from 0) started, with options added to the setup's; killed; stopped by a signal.
  void StartWorker(int i, const std::vector<std::string>& extra = {});
  void KillWorker(int i);
  int StopWorker(int i, int signal);
  bool WorkerRunning(int i) const { return workers_.at(static_cast<std::size_t>(i)) > 0; }
  std::string WorkerLog(int i) const;
  std::string ServeLog(int i) const;
  // The worker's name in the store's log ("host:pid"), while it runs.
  std::string WorkerName(int i) const;

  // JSON of GET `path` through the front (null when it is not JSON or none came).
  json Get(const std::string& path) const;

 private:
  pid_t StartUnit(const std::string& unit, const std::string& instance, const std::map<std::string, std::string>& env,
                  const std::string& log, const std::string& netns);

  std::string dir_;
  Setup setup_;
  bool ready_ = false;
  std::unique_ptr<HostNetwork> network_;
  std::string noHosts_;
  std::unique_ptr<PgCluster> pg_;
  std::unique_ptr<Front> front_;
  std::string serveDb_, workerDb_;  // --db through 127.0.0.1, and through the hub
  std::string salt_;
  std::vector<pid_t> serves_, workers_;
  std::vector<int> servePorts_;
};

// The path of a program on the PATH or in the system's folders; empty when there is none.
std::string ProgramPath(const std::string& name);

}  // namespace board_testing

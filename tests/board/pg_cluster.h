// A real PostgreSQL server of the tests' own: initdb in a temporary folder and the server
// started from it, as an unprivileged user (nobody, when the tests run as root: the server
// refuses root), on a free port, dying with the test process. The board reaches it over TCP
// as its own role, with the password in a passfile; the tests reach it as its superuser
// over its socket.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace board_testing {

class PgCluster {
 public:
  // A running server listening on 127.0.0.1 and the `extra` addresses (whose /24 networks may
  // connect too); null with `why` set when PostgreSQL is not installed or cannot start.
  static std::unique_ptr<PgCluster> Start(std::string& why, const std::vector<std::string>& extra = {});
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Stops the server: "fast" ends the sessions and checkpoints, "immediate" as in a crash.
  void Stop(const std::string& mode = "fast");
  // Starts it again on the same folder and port.
  void Restart();
  bool Running() const { return pid_ > 0; }

  int Port() const { return port_; }
  std::string Version() const { return version_; }
  // A fresh database of the board's role; the address for --db, through `host`, naming the
  // passfile unless `passfile` is false (then PGPASSFILE must).
  std::string NewDatabase(const std::string& host = "127.0.0.1", bool passfile = true);
  // The board's role's passfile.
  const std::string& Passfile() const { return passfile_; }
  // Runs `sql` on `database` as the superuser; the first column of the first row, if any.
  std::string Sql(const std::string& database, const std::string& sql) const;
  // The database an address of NewDatabase names.
  static std::string DatabaseOf(const std::string& address);

 private:
  PgCluster() = default;
  bool Launch(std::string& why);

  std::string dir_;      // owned by the server's user
  std::string bin_;      // the server's programs
  std::string passfile_; // the board's role's password, for libpq
  std::string version_;
  int port_ = 0;
  pid_t pid_ = -1;       // the postmaster
  int databases_ = 0;
};

// The shared server of a test process, started at its first use; null with `why` set as Start.
PgCluster* SharedCluster(std::string& why);

// Who runs the tests' servers: the tests' own user, or nobody when that is root.
bool ServerUser(uid_t& uid, gid_t& gid, std::string& why);
// In a child before exec: becomes that user.
void BecomeServerUser(uid_t uid, gid_t gid);

}  // namespace board_testing

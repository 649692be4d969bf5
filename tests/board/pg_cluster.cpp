#include "pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "board/secret.h"
#include "board_test_util.h"

namespace board_testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRole = "vaskaro";

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

bool ServerUser(User& u, std::string& why) { return board_testing::ServerUser(u.uid, u.gid, why); }
void Become(const User& u) { BecomeServerUser(u.uid, u.gid); }

// The folder of initdb and postgres: on the PATH, or Debian's newest.
std::string ServerPrograms() {
  std::error_code ec;
  if (const char* path = std::getenv("PATH")) {
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (!dir.empty() && fs::exists(fs::path(dir) / "initdb", ec) && fs::exists(fs::path(dir) / "postgres", ec)) {
        return fs::canonical(fs::path(dir) / "initdb", ec).parent_path().string();
      }
    }
  }
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    if (fs::exists(e.path() / "bin/initdb", ec)) found.push_back(e.path() / "bin");
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::atoi(a.parent_path().filename().c_str()) > std::atoi(b.parent_path().filename().c_str());
  });
  return found.empty() ? "" : found[0].string();
}

// Runs a program as `u` to its end: its status and output.
std::pair<int, std::string> RunAs(const User& u, const std::vector<std::string>& args, const std::string& dir) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, "no pipe"};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    Become(u);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n = 0; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

void Append(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

std::string Network24(const std::string& address) { return address.substr(0, address.rfind('.')) + ".0/24"; }

}  // namespace

bool ServerUser(uid_t& uid, gid_t& gid, std::string& why) {
  if (::geteuid() != 0) {
    uid = ::geteuid();
    gid = ::getegid();
    return true;
  }
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) {
    why = "the tests run as root and there is no user 'nobody' to run the servers as";
    return false;
  }
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

void BecomeServerUser(uid_t uid, gid_t gid) {
  if (::geteuid() == 0 && uid != 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
  }
}

std::unique_ptr<PgCluster> PgCluster::Start(std::string& why, const std::vector<std::string>& extra) {
  std::unique_ptr<PgCluster> c(new PgCluster);
  c->bin_ = ServerPrograms();
  if (c->bin_.empty()) {
    why = "PostgreSQL is not installed (no initdb; scripts/install-deps test installs it)";
    return nullptr;
  }
  User u;
  if (!ServerUser(u, why)) return nullptr;
  char pattern[] = "/tmp/vaskaro-pg-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    why = "no temporary folder";
    return nullptr;
  }
  c->dir_ = pattern;
  if (::chown(c->dir_.c_str(), u.uid, u.gid) != 0) {
    why = "cannot give the folder to the server's user";
    return nullptr;
  }
  const std::string data = c->dir_ + "/data";
  const auto [initdb, out] = RunAs(u, {c->bin_ + "/initdb", "-D", data, "-U", "postgres", "--auth-local=trust",
                                       "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C", "-N"},
                                   c->dir_);
  if (initdb != 0) {
    why = "initdb failed: " + out;
    return nullptr;
  }
  c->version_ = RunAs(u, {c->bin_ + "/postgres", "--version"}, c->dir_).second;
  while (!c->version_.empty() && c->version_.back() == '\n') c->version_.pop_back();
  std::string listen = "127.0.0.1";
  std::string hba = "local all all trust\nhost all all 127.0.0.1/32 scram-sha-256\n";
  for (const std::string& a : extra) {
    listen += "," + a;
    hba += "host all all " + Network24(a) + " scram-sha-256\n";
  }
  // The tests' server forgoes fsync: a crash of the server (stop -m immediate) loses nothing
  // the system has been given; only a crash of the system would.
  Append(data + "/postgresql.conf", "listen_addresses = '" + listen + "'\nunix_socket_directories = '" + c->dir_ +
                                        "'\nmax_connections = 400\nfsync = off\nfull_page_writes = off\n");
  std::ofstream(data + "/pg_hba.conf", std::ios::trunc) << hba;
  for (int tries = 0; tries < 5; ++tries) {
    c->port_ = FreePort();
    if (c->Launch(why)) break;
  }
  if (!c->Running()) return nullptr;
  const std::string password = board::NewToken();
  c->Sql("postgres", std::string("CREATE ROLE ") + kRole + " LOGIN PASSWORD '" + password + "'");
  c->passfile_ = c->dir_ + "/pgpass";
  {
    const int fd = ::open(c->passfile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string line = std::string("*:*:*:") + kRole + ":" + password + "\n";
    const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) ::close(fd);
    if (!written) {
      why = "cannot write the passfile";
      return nullptr;
    }
  }
  return c;
}

bool PgCluster::Launch(std::string& why) {
  User u;
  if (!ServerUser(u, why)) return false;
  const std::string log = dir_ + "/server.log";
  const std::size_t before = ReadFile(log).size();
  const std::string program = bin_ + "/postgres", data = dir_ + "/data", port = std::to_string(port_);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    Become(u);
    // The server dies with the thread that started it: none is left behind by a test that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::execl(program.c_str(), "postgres", "-D", data.c_str(), "-p", port.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string ping = "host=" + dir_ + " port=" + port + " user=postgres dbname=postgres connect_timeout=2";
  for (int i = 0; i < 600; ++i) {
    if (PQping(ping.c_str()) == PQPING_OK) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  why = "the server did not start: " + ReadFile(log).substr(before);
  return false;
}

void PgCluster::Stop(const std::string& mode) {
  if (pid_ <= 0) return;
  User u;
  std::string why;
  if (ServerUser(u, why)) RunAs(u, {bin_ + "/pg_ctl", "stop", "-D", dir_ + "/data", "-m", mode, "-w", "-t", "60"}, dir_);
  if (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

void PgCluster::Restart() {
  std::string why;
  if (pid_ <= 0 && !Launch(why)) throw std::runtime_error(why);
}

PgCluster::~PgCluster() {
  Stop("immediate");
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::string PgCluster::NewDatabase(const std::string& host, bool passfile) {
  const std::string name = "board_" + std::to_string(++databases_);
  Sql("postgres", "CREATE DATABASE " + name + " OWNER " + kRole + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
  return "postgresql://" + std::string(kRole) + "@" + host + ":" + std::to_string(port_) + "/" + name +
         (passfile ? "?passfile=" + passfile_ : "");
}

std::string PgCluster::DatabaseOf(const std::string& address) {
  const std::size_t slash = address.rfind('/', address.find('?'));
  return address.substr(slash + 1, address.find('?') - slash - 1);
}

std::string PgCluster::Sql(const std::string& database, const std::string& sql) const {
  const std::string conninfo = "host=" + dir_ + " port=" + std::to_string(port_) + " user=postgres dbname=" + database;
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string error, value;
  if (PQstatus(c) != CONNECTION_OK) {
    error = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) {
      value = PQgetvalue(r, 0, 0);
    } else if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK) {
      error = PQresultErrorMessage(r);
    }
    PQclear(r);
  }
  PQfinish(c);
  if (!error.empty()) throw std::runtime_error("postgresql: " + sql + ": " + error);
  return value;
}

PgCluster* SharedCluster(std::string& why) {
  static std::once_flag once;
  static std::unique_ptr<PgCluster> cluster;
  static std::string error;
  std::call_once(once, [] { cluster = PgCluster::Start(error); });
  why = error;
  return cluster.get();
}

}  // namespace board_testing

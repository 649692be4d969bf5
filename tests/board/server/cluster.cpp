/*
 * Builds a whole board installation on one machine for a test and takes it down again. The
 * BoardCluster constructor sets up the hosts' network, PostgreSQL, the credentials, the serve
 * nodes, nginx and then the workers, in that order, since later steps use the addresses and ports
 * of earlier ones. Serve nodes and workers take their command lines from the packaged units
 * through ExpandUnit. HostNetwork::Make and Front::Start return null with a reason when they give
 * up, and the half-built object's destructor removes what was made so far. Readiness is read from
 * a process's log or from an accepted connection.
 */
#include "cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "board/secret.h"

namespace board_testing {
namespace {

namespace fs = std::filesystem;

// One attempt to connect, with no waiting of its own; Front::Start calls it in a loop until nginx
// listens.
bool Accepts(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Waits for `text` in the file at `path` after its first `from` bytes, while `pid` lives.
bool AwaitLine(const std::string& path, std::size_t from, const std::string& text, pid_t pid, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const std::string log = ReadFile(path);
    // The log is looked at before the process, so a process that wrote the text and then ended
    // still counts. The search begins at `from`, which keeps text of an earlier run in the same
    // file from matching.
    if (log.size() > from && log.find(text, from) != std::string::npos) return true;
    // WNOHANG makes waitpid return 0 while the process runs, and its pid once it has ended; there
    // is no point in waiting out the time then.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// `ip ARGS`; false with the output in `why` when it fails.
bool Ip(const std::vector<std::string>& args, std::string& why) {
  std::vector<std::string> full = {ProgramPath("ip")};
  full.insert(full.end(), args.begin(), args.end());
  const auto [status, output] = RunProgram(full);
  if (status != 0) why = "ip";
  // Index 0 is the full path of ip, left out in favour of the plain name: a failed {"link", "add"}
  // reads "ip link add: " and then the output. On success `why` keeps what it had.
  for (std::size_t i = 1; status != 0 && i < full.size(); ++i) why += " " + full[i];
  if (status != 0) why += ": " + output;
  return status == 0;
}

// Signal 0 sends nothing and just checks that the process exists. Only ESRCH means it is gone:
// EPERM would mean a live process of another user, whose network must stay.
bool Dead(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Namespaces and bridges of test processes that died without removing them.
void RemoveStale() {
  std::string ignored;
  std::istringstream spaces(RunProgram({ProgramPath("ip"), "netns", "list"}).second);
  for (std::string line; std::getline(spaces, line);) {
    const std::string name = line.substr(0, line.find(' '));
    // The name carries the pid of the process that made it: in "vkb123w0", atoi reads 123 and
    // stops at the "w". A name without a number gives 0, and kill(0, 0) succeeds for the caller's
    // own process group, so such a namespace is kept.
    if (name.rfind("vkb", 0) == 0 && Dead(std::atoi(name.c_str() + 3))) Ip({"netns", "delete", name}, ignored);
  }
  std::istringstream links(RunProgram({ProgramPath("ip"), "-o", "link", "show", "type", "bridge"}).second);
  for (std::string line; std::getline(links, line);) {
    // In "7: vkb123: <...", `at` is 1, the name starts at 3 and the next colon is at 9, so its
    // length is 9 - 1 - 2 = 6: "vkb123".
    const std::size_t at = line.find(": vkb");
    if (at == std::string::npos) continue;
    const std::string name = line.substr(at + 2, line.find(':', at + 2) - at - 2);
    if (Dead(std::atoi(name.c_str() + 3))) Ip({"link", "delete", name}, ignored);
  }
}

// Whether a process in namespace `netns` reaches `address` (a listener of this one).
bool Reaches(const std::string& netns, const std::string& address) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  socklen_t size = sizeof a;
  // The port in `a` is still 0, so the kernel picks a free one, and getsockname writes it back
  // into `a` for the child to connect to. Nothing calls accept: the kernel completes the handshake
  // for a listening socket by itself.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    ::close(listener);
    return false;
  }
  // The namespace is entered in a child, so that the test process stays in its own. The child
  // leaves by _exit, which runs none of the exit handlers it inherited from the test.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int ns = ::open(("/run/netns/" + netns).c_str(), O_RDONLY);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The send timeout also bounds connect: a network that silently drops packets costs 3 seconds
    // here, not the kernel's much longer retries.
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(listener);
  // Exit status 1 (no connection), 2 (namespace not entered) and death by a signal all count as
  // not reached.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Splits at runs of white space, so there are no empty words. Quotes have no meaning here, so a
// value with a blank in it comes apart.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Replaces each %x by its value: with i = "2", "node-%i" gives "node-2", and "%%" gives a single
// "%". A "%" at the very end is copied as it is. An unknown specifier fails the test and adds
// nothing.
std::string Specified(const std::string& text, const std::map<char, std::string>& specifiers) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      const char s = text[++i];
      if (s == '%') {
        out += '%';
      } else {
        const auto it = specifiers.find(s);
        EXPECT_NE(it, specifiers.end()) << "the unit uses %" << s << ", which the test does not give";
        if (it != specifiers.end()) out += it->second;
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string ProgramPath(const std::string& name) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The system folders come after PATH, so a program on the PATH wins, and tools in sbin are found
  // even when the user's PATH leaves those folders out.
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// ---- HostNetwork ----------------------------------------------------------------------------

std::unique_ptr<HostNetwork> HostNetwork::Make(int hosts, std::string& why) {
  if (::geteuid() != 0) {
    why = "network namespaces need root, and the tests run as uid " + std::to_string(::geteuid());
    return nullptr;
  }
  if (ProgramPath("ip").empty()) {
    why = "there is no ip (iproute2) here";
    return nullptr;
  }
  // Runs before the address is chosen, so that bridges left by dead processes no longer occupy
  // theirs.
  RemoveStale();
  std::unique_ptr<HostNetwork> n(new HostNetwork);
  const int pid = static_cast<int>(::getpid());
  n->prefix_ = "vkb" + std::to_string(pid);
  const std::string taken = RunProgram({ProgramPath("ip"), "-o", "-4", "addr", "show"}).second;
  // Looks for a /24 that no interface here uses. Pid 12345 tries 200 + 45 and 246 + 1 first,
  // "10.245.247."; if that is taken, k = 1 gives 200 + 2 and 9 + 1, "10.202.10.". Starting from
  // the pid keeps test processes running side by side mostly apart.
  for (int k = 0; k < 50 && n->net_.empty(); ++k) {
    const std::string net = "10." + std::to_string(200 + (pid + 7 * k) % 50) + "." + std::to_string((pid / 50 + 13 * k) % 250 + 1) + ".";
    if (taken.find("inet " + net) == std::string::npos) n->net_ = net;
  }
  n->hub_ = n->net_ + "1";
  const std::string bridge = n->prefix_;
  if (!Ip({"link", "add", bridge, "type", "bridge"}, why)) return nullptr;
  // From here on hosts_ tells the destructor what to undo: 0 is nothing, -1 the bridge alone, n >
  // 0 the bridge and n namespaces.
  n->hosts_ = -1;  // the bridge is there to remove
  if (!Ip({"addr", "add", n->hub_ + "/24", "dev", bridge}, why) || !Ip({"link", "set", bridge, "up"}, why)) return nullptr;
  for (int i = 0; i < hosts; ++i) {
    const std::string ns = n->Namespace(i), outside = n->prefix_ + "h" + std::to_string(i), inside = n->prefix_ + "n" + std::to_string(i);
    if (!Ip({"netns", "add", ns}, why)) return nullptr;
    // Counted as soon as the namespace exists, before its links are made, so a failure in the next
    // commands still removes it.
    n->hosts_ = i + 1;
    // A veth pair is the cable: the outside end is plugged into the bridge, the inside end is
    // created right in the host's namespace and gets its address there. A new namespace has its
    // loopback down, so that is brought up too.
    if (!Ip({"link", "add", outside, "type", "veth", "peer", "name", inside, "netns", ns}, why) ||
        !Ip({"link", "set", outside, "master", bridge}, why) || !Ip({"link", "set", outside, "up"}, why) ||
        !Ip({"-n", ns, "addr", "add", n->Address(i) + "/24", "dev", inside}, why) || !Ip({"-n", ns, "link", "set", inside, "up"}, why) ||
        !Ip({"-n", ns, "link", "set", "lo", "up"}, why)) {
      return nullptr;
    }
  }
  // The ip commands can all succeed while packets are still dropped, by a firewall for one, so
  // each host has to make a real connection to the hub before the network counts as usable.
  for (int i = 0; i < hosts; ++i) {
    if (!Reaches(n->Namespace(i), n->hub_)) {
      why = "host " + std::to_string(i) + " (" + n->Address(i) + ") does not reach " + n->hub_ + " over the bridge";
      return nullptr;
    }
  }
  return n;
}

HostNetwork::~HostNetwork() {
  std::string ignored;
  // Removing a namespace destroys the veth end inside it, and the outside end goes with its peer,
  // so the bridge is all that is left to delete.
  for (int i = 0; i < hosts_; ++i) Ip({"netns", "delete", Namespace(i)}, ignored);
  if (hosts_ != 0) Ip({"link", "delete", prefix_}, ignored);
}

// Hosts start at 10, clear of the hub at 1: with net_ "10.245.247.", host 3 is 10.245.247.13. The
// last part has to stay below 255.
std::string HostNetwork::Address(int i) const { return net_ + std::to_string(10 + i); }

// Drops both directions and sends no refusal, so open connections just fall silent, as with a
// pulled cable. The rules live in a table of their own in the host's namespace: other hosts are
// not touched, and Mend takes everything back by deleting that table.
bool HostNetwork::Cut(int i, const std::string& address, int port, std::string& why) const {
  if (ProgramPath("nft").empty()) {
    why = "there is no nft (nftables) here";
    return false;
  }
  const std::string p = std::to_string(port);
  return Ip({"netns", "exec", Namespace(i), "nft", "add", "table", "inet", "vaskaro_cut"}, why) &&
         Ip({"netns", "exec", Namespace(i), "nft", "add", "chain", "inet", "vaskaro_cut", "out",
             "{ type filter hook output priority 0 ; policy accept ; }"},
            why) &&
         Ip({"netns", "exec", Namespace(i), "nft", "add", "chain", "inet", "vaskaro_cut", "in",
             "{ type filter hook input priority 0 ; policy accept ; }"},
            why) &&
         Ip({"netns", "exec", Namespace(i), "nft", "add", "rule", "inet", "vaskaro_cut", "out", "ip", "daddr", address, "tcp", "dport", p, "drop"},
            why) &&
         Ip({"netns", "exec", Namespace(i), "nft", "add", "rule", "inet", "vaskaro_cut", "in", "ip", "saddr", address, "tcp", "sport", p, "drop"},
            why);
}

// Fails with the reason in `why` when the host was not cut, as there is no table to delete then.
bool HostNetwork::Mend(int i, std::string& why) const {
  return Ip({"netns", "exec", Namespace(i), "nft", "delete", "table", "inet", "vaskaro_cut"}, why);
}

// ---- Units ----------------------------------------------------------------------------------

UnitCommand ExpandUnit(const std::string& unitFile, const std::map<std::string, std::string>& environmentFile,
                       const std::map<char, std::string>& specifiers) {
  std::map<std::string, std::string> env;
  std::string exec;
  std::istringstream lines(ReadFile(unitFile));
  for (std::string line; std::getline(lines, line);) {
    // "EnvironmentFile=" does not match here, as its next letter comes where the "=" is expected;
    // its contents come in as `environmentFile`. Each line is read by itself, so ExecStart has to
    // stand on one line.
    if (line.rfind("Environment=", 0) == 0) {
      for (const std::string& assignment : Words(Specified(line.substr(12), specifiers))) {
        const std::size_t eq = assignment.find('=');
        env[assignment.substr(0, eq)] = eq == std::string::npos ? "" : assignment.substr(eq + 1);
      }
    } else if (line.rfind("ExecStart=", 0) == 0) {
      exec = Specified(line.substr(10), specifiers);
    }
  }
  EXPECT_FALSE(exec.empty()) << unitFile << " has no ExecStart";
  // Applied after the whole unit is read, so these values win wherever the Environment= lines
  // stand, and before the command is expanded, so that it sees them.
  for (const auto& [name, value] : environmentFile) env[name] = value;
  UnitCommand out;
  for (const std::string& word : Words(exec)) {
    // A word that is just $NAME becomes as many arguments as its value has words: "--jobs 2" gives
    // two, an empty value none. ${NAME} below stays within its word, blanks included, and an empty
    // value can leave an empty argument.
    if (word.size() > 1 && word[0] == '$' && word[1] != '{') {
      for (const std::string& w : Words(env[word.substr(1)])) out.args.push_back(w);
      continue;
    }
    std::string expanded;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const std::size_t close = word.find('}', i);
      // In "--db=${DB}" the "$" is at 5 and the "}" at 9, so the name is the 9 - 5 - 2 = 2
      // characters from 7 on. Setting i to `close` lets the loop go on after the brace. Without a
      // closing brace the text is copied as it is.
      if (word.compare(i, 2, "${") == 0 && close != std::string::npos) {
        expanded += env[word.substr(i + 2, close - i - 2)];
        i = close;
      } else {
        expanded += word[i];
      }
    }
    out.args.push_back(expanded);
  }
  for (const auto& [name, value] : env) out.env.push_back(name + "=" + value);
  return out;
}

// ---- Front ----------------------------------------------------------------------------------

std::unique_ptr<Front> Front::Start(const std::vector<int>& nodes, const std::string& rates, std::string& why) {
  const std::string nginx = ProgramPath("nginx"), openssl = ProgramPath("openssl");
  if (nginx.empty() || openssl.empty()) {
    why = "nginx or openssl is not installed (scripts/install-deps test installs them)";
    return nullptr;
  }
  uid_t uid = 0;
  gid_t gid = 0;
  if (!ServerUser(uid, gid, why)) return nullptr;
  // From here on each return of null destroys `f`, which stops nginx if it was started and removes
  // the folder.
  std::unique_ptr<Front> f(new Front);
  char pattern[] = "/tmp/vaskaro-front-XXXXXX";
  f->dir_ = ::mkdtemp(pattern);
  const std::string cert = f->dir_ + "/cert.pem", key = f->dir_ + "/key.pem";
  const auto [made, output] = RunProgram({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                          "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                          "-keyout", key, "-out", cert});
  if (made != 0) {
    why = "openssl made no certificate: " + output;
    return nullptr;
  }
  f->https_ = FreePort();
  f->http_ = FreePort();
  std::string site = ReadFile(std::string(VASKARO_SOURCE_DIR) + "/packaging/nginx/vaskaro-board.conf");
  std::string upstream;
  for (int port : nodes) upstream += "    server 127.0.0.1:" + std::to_string(port) + ";\n";
  std::vector<std::pair<std::string, std::string>> changes = {
      {"    listen 80;\n", "    listen 127.0.0.1:" + std::to_string(f->http_) + ";\n"},
      {"    listen [::]:80;\n", ""},
      {"    listen 443 ssl http2;\n", "    listen 127.0.0.1:" + std::to_string(f->https_) + " ssl http2;\n"},
      {"    listen [::]:443 ssl http2;\n", ""},
      {"    server 127.0.0.1:8081;\n    server 127.0.0.1:8082;\n", upstream},
      {"/etc/letsencrypt/live/board.example.org/fullchain.pem", cert},
      {"/etc/letsencrypt/live/board.example.org/privkey.pem", key},
  };
  if (!rates.empty()) {
    changes.push_back({"rate=20r/s", "rate=" + rates});
    changes.push_back({"rate=1r/s", "rate=" + rates});
  }
  // Each change replaces the first place its text is found. The listen lines are matched with
  // their indentation and line end, so that no longer line is hit by part of it; those for IPv6
  // are replaced by nothing.
  for (const auto& [from, to] : changes) {
    const std::size_t at = site.find(from);
    if (at == std::string::npos) {
      why = "the packaged site has no '" + from + "' to change";
      return nullptr;
    }
    site.replace(at, from.size(), to);
  }
  std::ofstream(f->dir_ + "/site.conf") << site;
  const std::string d = f->dir_;
  // "daemon off" keeps nginx in the forked process, so that pid_ is the master that signals and
  // waitpid reach. The pid file, the logs and the temporary folders go to the test's own folder,
  // where the server user may write.
  std::ofstream(d + "/nginx.conf") << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nevents { worker_connections 1024; }\n"
                                   << "http {\n  access_log " << d << "/access.log;\n  client_body_temp_path " << d << "/body;\n"
                                   << "  proxy_temp_path " << d << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n"
                                   << "  uwsgi_temp_path " << d << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
                                   << "  include " << d << "/site.conf;\n}\n";
  for (const auto& e : fs::recursive_directory_iterator(d)) {
    if (::chown(e.path().c_str(), uid, gid) != 0) why = "cannot give the front's files to its user";
  }
  if (::chown(d.c_str(), uid, gid) != 0 || ::chmod(key.c_str(), 0600) != 0) why = "cannot give the front's folder to its user";
  // Taken before the fork, for the child to compare with its parent.
  const pid_t parent = ::getpid();
  f->pid_ = ::fork();
  if (f->pid_ == 0) {
    const int fd = ::open((d + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    // The kernel clears the parent-death signal when a process changes its effective user, so the
    // change of user comes before the prctl.
    BecomeServerUser(uid, gid);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died before the prctl, the signal would never come; a changed parent shows that.
    if (::getppid() != parent) ::_exit(1);
    ::execl(nginx.c_str(), "nginx", "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c", (d + "/nginx.conf").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Up to 400 x 25 ms, about 10 seconds, cut short when nginx ends early, as with a bad
  // configuration or a failed exec.
  for (int i = 0; i < 400; ++i) {
    if (Accepts("127.0.0.1", f->https_)) return f;
    if (::waitpid(f->pid_, nullptr, WNOHANG) == f->pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The logs are read before the return, which destroys `f` and its folder with them.
  why = "nginx did not start: " + ReadFile(d + "/stderr.log") + f->ErrorLog();
  return nullptr;
}

Front::~Front() {
  // pid_ is -1 until nginx is forked, and kill(-1, ...) would signal every process it may reach.
  // The wait comes before the folder is removed, so nginx no longer writes there.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::unique_ptr<httplib::SSLClient> Front::Client(const std::string& from) const {
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", https_);
  if (!from.empty()) c->set_interface(from);
  c->set_ca_cert_path((dir_ + "/cert.pem").c_str());
  c->enable_server_certificate_verification(true);
  c->set_connection_timeout(5, 0);
  c->set_read_timeout(30, 0);
  c->set_keep_alive(true);
  c->set_tcp_nodelay(true);  // a request goes in pieces: none waits for the front's acknowledgement
  return c;
}

std::string Front::ErrorLog() const { return ReadFile(dir_ + "/error.log"); }

// ---- BoardCluster ---------------------------------------------------------------------------

BoardCluster::BoardCluster(const TempDir& dir, Setup setup) : dir_(dir.Path().string()), setup_(std::move(setup)) {
  network_ = HostNetwork::Make(setup_.workers, noHosts_);
  std::string why;
  std::vector<std::string> extra;
  // No network is not a failure: the workers then run on this host and noHosts_ keeps the reason.
  // With one, PostgreSQL is given the hub's address as well.
  if (network_) extra.push_back(network_->Hub());
  pg_ = PgCluster::Start(why, extra);
  if (!pg_) {
    ADD_FAILURE() << why;
    return;
  }
  serveDb_ = pg_->NewDatabase("127.0.0.1", false);
  const std::string name = PgCluster::DatabaseOf(serveDb_);
  workerDb_ = network_ ? "postgresql://vaskaro@" + network_->Hub() + ":" + std::to_string(pg_->Port()) + "/" + name : serveDb_;
  // The credentials as systemd hands them to the units: the passfile, the salt.
  const std::string credentials = dir_ + "/credentials";
  fs::create_directories(credentials);
  fs::copy_file(pg_->Passfile(), credentials + "/pgpass");
  salt_ = board::RandomBytes(32);
  std::string salt;
  // salt_ keeps the 32 raw bytes, and the file gets them as 64 hex digits, high half first: byte
  // 0xA7 becomes "a7". The & 15 also drops the sign bits that shifting a negative char brings in.
  for (const char c : salt_) {
    static constexpr char kHex[] = "0123456789abcdef";
    salt += kHex[(c >> 4) & 15];
    salt += kHex[c & 15];
  }
  std::ofstream(credentials + "/salt") << salt << "\n";
  fs::permissions(credentials + "/salt", fs::perms::owner_read | fs::perms::owner_write);
  // libpq ignores a password file that the group or others can read.
  fs::permissions(credentials + "/pgpass", fs::perms::owner_read | fs::perms::owner_write);

  for (int i = 0; i < setup_.serveNodes; ++i) {
    const int port = FreePort();
    const std::string log = dir_ + "/serve-" + std::to_string(i) + ".log";
    const pid_t pid = StartUnit("vaskaro-board-serve@.service", std::to_string(port),
                                {{"VASKARO_BOARD_DB", serveDb_},
                                 {"VASKARO_BOARD_SERVE_OPTIONS", "--session-rate 0 --submit-rate 0 " + setup_.serveOptions}},
                                log, "");
    // Recorded before the wait, so that the destructor also stops a node that never got ready.
    serves_.push_back(pid);
    servePorts_.push_back(port);
    if (!AwaitLine(log, 0, "listening on http://127.0.0.1:" + std::to_string(port), pid)) {
      ADD_FAILURE() << "serve node " << i << " did not start:\n" << ReadFile(log);
      return;
    }
  }
  front_ = Front::Start(servePorts_, setup_.frontRates, why);
  if (!front_) {
    ADD_FAILURE() << why;
    return;
  }
  // -1 means not running. The list gets its full size even when no worker is started here, as
  // StartWorker(i) writes into slot i.
  workers_.assign(static_cast<std::size_t>(setup_.workers), -1);
  if (setup_.startWorkers) {
    for (int i = 0; i < setup_.workers; ++i) StartWorker(i);
  }
  // Reached when the database, the serve nodes and the front are up; the early returns leave it
  // false, and a test has to check Ready() before it uses them. A worker that did not start fails
  // the test but does not hold this back.
  ready_ = true;
}

// Takes things down from the users to the used: workers, serve nodes, front, database. The network
// goes last, because the workers live in its namespaces and reach the database over its bridge.
BoardCluster::~BoardCluster() {
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    if (workers_[i] > 0) KillWorker(static_cast<int>(i));
  }
  for (pid_t pid : serves_) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  front_.reset();
  pg_.reset();
  network_.reset();
}

pid_t BoardCluster::StartUnit(const std::string& unit, const std::string& instance, const std::map<std::string, std::string>& env,
                              const std::string& log, const std::string& netns) {
  const std::string run = dir_ + "/run";
  UnitCommand c = ExpandUnit(std::string(VASKARO_SOURCE_DIR) + "/packaging/" + unit, env,
                             {{'i', instance}, {'d', dir_ + "/credentials"}, {'t', run}});
  // The unit has to name the installed program; just that word is then swapped for the program
  // under test, and the remaining arguments stay the unit's own.
  EXPECT_EQ(c.args.at(0), "/usr/bin/vaskaro-board") << unit;
  c.args[0] = VASKARO_BOARD_PROGRAM;
  return StartBoardProcess(c.args, log, c.env, netns);
}

// Worker `i` must not be running: its slot is overwritten, and nothing would stop the old process
// any more. The extra options come after the setup's.
void BoardCluster::StartWorker(int i, const std::vector<std::string>& extra) {
  std::string options;
  for (const std::string& o : setup_.workerOptions) options += o + " ";
  for (const std::string& o : extra) options += o + " ";
  // Instances count from 1 and workers from 0: worker 0 is instance 1, though its log is
  // worker-0.log.
  const std::string instance = std::to_string(i + 1);
  fs::create_directories(dir_ + "/run/vaskaro-board-worker-" + instance);  // the unit's RuntimeDirectory
  const std::string log = dir_ + "/worker-" + std::to_string(i) + ".log";
  // A restarted worker writes to the same log, where the ready line of its last run still stands;
  // waiting starts after the bytes already there.
  const std::size_t before = ReadFile(log).size();
  const pid_t pid = StartUnit("vaskaro-board-worker@.service", instance, {{"VASKARO_BOARD_DB", workerDb_}, {"VASKARO_BOARD_WORKER_OPTIONS", options}},
                              log, network_ ? network_->Namespace(i) : "");
  workers_.at(static_cast<std::size_t>(i)) = pid;
  EXPECT_TRUE(AwaitLine(log, before, " verifications at a time", pid)) << "worker " << i << " did not start:\n" << ReadFile(log).substr(before);
}

void BoardCluster::KillWorker(int i) { StopWorker(i, SIGKILL); }

// Returns once the process is gone and reaped, so the worker can be started again right away.
// Gives its exit status, or 128 plus the signal that ended it (137 for SIGKILL), or -1 when it was
// not running.
int BoardCluster::StopWorker(int i, int signal) {
  pid_t& pid = workers_.at(static_cast<std::size_t>(i));
  if (pid <= 0) return -1;
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string BoardCluster::WorkerLog(int i) const { return ReadFile(dir_ + "/worker-" + std::to_string(i) + ".log"); }
std::string BoardCluster::ServeLog(int i) const { return ReadFile(dir_ + "/serve-" + std::to_string(i) + ".log"); }

// A network namespace does not change the host name, so the name read here is also the one a
// worker on a host of its own sees.
std::string BoardCluster::WorkerName(int i) const {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + std::to_string(workers_.at(static_cast<std::size_t>(i)));
}

json BoardCluster::Get(const std::string& path) const {
  auto r = front_->Client()->Get(path.c_str());
  if (!r) return nullptr;
  // Parses without exceptions: a body that is not JSON gives a discarded value, and no answer at
  // all gives null. Neither passes is_object(), which callers can check before they read fields.
  return json::parse(r->body, nullptr, false);
}

}  // namespace board_testing

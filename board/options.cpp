/*
 * Reads the command line into Options and builds the help text. The parser takes an optional
 * command word, then pairs of option and value; kBelongs says whether the command accepts a name
 * before its value is checked and stored. Rules that join several options wait until the whole
 * line is read. A new option needs a row in kBelongs, one in the help and a branch in the parser.
 */
#include "board/options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <string_view>

#include "board/store.h"

namespace board {
namespace {

// The commands an option belongs to. The options of playbacks are serve's too: with SQLite,
// serve runs the workers itself.
constexpr unsigned kServe = 1, kWorker = 2, kReverify = 4, kHide = 8;
// One bit per command lets a row name several: 1 | 2 | 4 = 7 covers the commands that can run
// playbacks, and hide (8) stays out.
constexpr unsigned kPlays = kServe | kWorker | kReverify;
struct Belongs {
  std::string_view option;
  unsigned commands;
  bool playback;  // an option of the workers, which serve on a shared store has none of
};
// --player and --data are not marked as playback options: serve on a shared store still needs the
// data files to refuse recordings of others, and may find them by way of the player's folder.
constexpr Belongs kBelongs[] = {
    {"--db", kServe | kWorker | kReverify | kHide, false},
    {"--listen", kServe, false},
    {"--jobs", kPlays, true},
    {"--player", kPlays, false},
    {"--data", kPlays, false},
    {"--web", kServe, false},
    {"--work", kPlays, true},
    {"--salt-file", kServe, false},
    {"--max-bytes", kServe, false},
    {"--max-events", kServe, false},
    {"--max-cpu-seconds", kPlays, true},
    {"--memory-mib", kPlays, true},
    {"--body-seconds", kServe, false},
    {"--session-rate", kServe, false},
    {"--submit-rate", kServe, false},
    {"--lease-seconds", kPlays, true},
    {"--attempts", kPlays, true},
    {"--grace-seconds", kServe | kWorker, true},
    {"--http-threads", kServe, false},
    {"--trust-proxy", kServe, false},
    {"--keep-alive", kServe, false},
    {"--reason", kHide, false},
};

unsigned CommandBit(Command c) {
  switch (c) {
    case Command::kServe: return kServe;
    case Command::kWorker: return kWorker;
    case Command::kReverify: return kReverify;
    case Command::kHide: return kHide;
    default: return 0;
  }
}

const char* CommandName(Command c) {
  switch (c) {
    case Command::kWorker: return "worker";
    case Command::kReverify: return "reverify";
    case Command::kHide: return "hide";
    default: return "serve";
  }
}

bool IsAddress(const std::string& text) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// The whole text has to be the number: from_chars stops at the x of 12x, short of the end, so that
// is refused, as are an empty text, a leading space or plus sign, and a number beyond 64 bits. The
// value may already be overwritten when the range check fails, so use it only after true.
bool Number(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc{} && r.ptr == text.data() + text.size() && value >= low && value <= high;
}

bool Listen(const std::string& text, Options& o) {
  // The last colon splits, because an IPv6 host has colons of its own: [::1]:8080 gives the host
  // ::1, without its brackets, and port 8080. Refusing a leading colon also keeps front() and
  // back() off an empty string.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::int64_t port = 0;
  // The host of []:80 is empty once the brackets are gone. Nothing is stored until both parts
  // hold.
  if (host.empty() || !Number(text.substr(colon + 1), 0, 65535, port)) return false;
  o.listenHost = host;
  o.listenPort = static_cast<int>(port);
  return true;
}

}  // namespace

namespace {

// `text` in lines of at most `width` columns, each after the first led by `indent` spaces.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    // The indent counts against the width on the first line too, since the caller has already
    // filled those columns with the term: 26 of 80 leaves 54 for words. A word longer than that
    // gets a line of its own, uncut.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
    at = end + 1;
  }
  return out + line + "\n";
}

// The commands' and the options' rows: a term and what it means.
struct HelpRow {
  std::string_view term, meaning;
};
constexpr HelpRow kCommandRows[] = {
    {"serve (the default)",
     "the API, the board's pages and the game page on one address; with SQLite also the verification workers, "
     "with PostgreSQL none (run workers beside it, and any number of serve nodes behind a front)"},
    {"worker", "verifies the recordings of a shared store, --jobs at a time"},
    {"reverify", "plays every verified recording back on the current build; one that no longer matches is "
                 "marked incompatible with it, never scored anew"},
    {"hide ID", "takes a recording's entries off the board, with the reason logged"},
};
constexpr HelpRow kOptionRows[] = {
    {"--db ADDRESS", "the store: sqlite:PATH (default sqlite:vaskaro-board.db), or a PostgreSQL URI, "
                     "postgresql://USER@HOST:PORT/DATABASE (a password belongs in a passfile: ?passfile=PATH, "
                     "or PGPASSFILE)"},
    {"--listen HOST:PORT", "where to serve (default 127.0.0.1:8080; port 0 picks a free one)"},
    {"--jobs N", "verifications at a time (default 2)"},
    {"--player PATH", "the game's vaskaro-replay (default: beside this program or the game's)"},
    {"--data DIR", "the game's data files (default: where vaskaro-replay finds them)"},
    {"--web DIR", "the game page served at /play/ (default: found beside this program; 'none' for no game page)"},
    {"--work DIR", "where each playback gets its own folder (default: beside the database)"},
    {"--salt-file PATH", "the secret salt of the submitters' address hashes, made from the system's random source "
                         "at the first start (default: the database's path + .salt)"},
    {"--max-bytes N", "largest recording taken (default 1048576)"},
    {"--max-events N", "most events in a recording (default 200000)"},
    {"--max-cpu-seconds S", "most CPU time of one playback (default 120)"},
    {"--memory-mib N", "memory of one playback (default 512)"},
    {"--body-seconds S", "a request's body must arrive within this (default 10)"},
    {"--session-rate N", "sessions per address and minute (default 20; 0: no limit)"},
    {"--submit-rate N", "recordings per address and minute (default 30; 0: no limit)"},
    {"--lease-seconds S", "a worker's hold on a job, renewed while it plays (default 30)"},
    {"--attempts N", "runs of a playback that cannot be done before it fails (default 3)"},
    {"--grace-seconds S", "on SIGTERM, how long playbacks in flight may finish (default 20)"},
    {"--http-threads N", "requests served at a time (default 16); behind a front that keeps connections open, "
                         "more than it keeps"},
    {"--keep-alive N", "requests on one connection (default 1); more only behind a front that buffers each "
                       "request whole, caps it at --max-bytes and passes a body only with the POSTs (as "
                       "packaging/nginx's site does)"},
    {"--trust-proxy ADDR,...", "the fronts whose X-Real-IP header names the client, for the rate limits and the "
                               "address hashes (default: none)"},
    {"--reason TEXT", "with hide: why, for the log"},
    {"--help, --version", ""},
};

// Every option is in the help, by its name followed by a space or the row's end.
constexpr bool EveryOptionHasARow() {
  // The check goes one way: a help row without an entry in kBelongs passes, as the one for --help
  // and --version does.
  for (const Belongs& b : kBelongs) {
    bool found = false;
    for (const HelpRow& r : kOptionRows) {
      found = found || (r.term.starts_with(b.option) && (r.term.size() == b.option.size() || r.term[b.option.size()] == ' '));
    }
    if (!found) return false;
  }
  return true;
}
static_assert(EveryOptionHasARow(), "an option without its row in the help");

constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kTermColumn = 2, kMeaningColumn = 26;

std::string Rows(const HelpRow* rows, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = std::string(kTermColumn, ' ') + std::string(rows[i].term);
    if (rows[i].meaning.empty()) {
      out += line + "\n";
      continue;
    }
    // The meaning starts after 26 columns: --jobs N with its two leading spaces is 10 long and
    // gets 16 more. A term of 24 characters or more leaves no gap, so its meaning begins on the
    // next line.
    line += line.size() < kMeaningColumn ? std::string(kMeaningColumn - line.size(), ' ') : "\n" + std::string(kMeaningColumn, ' ');
    out += line + Wrapped(rows[i].meaning, kMeaningColumn, kHelpWidth);
  }
  return out;
}

}  // namespace

std::string Usage() {
  return "usage: vaskaro-board [serve] [OPTION...]\n"
         "       vaskaro-board worker --db ADDRESS [OPTION...]\n"
         "       vaskaro-board reverify [OPTION...]\n"
         "       vaskaro-board hide ID --reason TEXT [--db ADDRESS]\n" +
         Wrapped("The world TOP 100 of Vaskaro. It takes a score only as a recording of the session, plays the "
                 "recording back itself with the game's own player and enters what its playback saved.",
                 0, kHelpWidth) +
         Rows(kCommandRows, std::size(kCommandRows)) + "Options:\n" + Rows(kOptionRows, std::size(kOptionRows)) +
         Wrapped("Exit status: 0, or 1 when the board cannot start (or hide finds no such recording), 2 for bad "
                 "arguments.",
                 0, kHelpWidth);
}

// False means that error is set and o may be half filled, so the caller must not go on with it.
// Arguments are handled left to right and the first bad one ends the parse; an option given twice
// keeps its last value.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
  std::size_t i = 0;
  // The command word counts only as the first argument, because the options after it are checked
  // against it. Without one, o.command stays as the caller passed it.
  if (!args.empty() && (args[0] == "serve" || args[0] == "worker" || args[0] == "reverify" || args[0] == "hide")) {
    o.command = args[0] == "serve"      ? Command::kServe
                : args[0] == "worker"   ? Command::kWorker
                : args[0] == "reverify" ? Command::kReverify
                                        : Command::kHide;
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
    // Help and version end the parse at once: what follows is not read and the checks after the
    // loop are skipped. A mistake earlier in the line is still reported first.
    if (a == "--help" || a == "-h") {
      o.command = Command::kHelp;
      return true;
    }
    if (a == "--version") {
      o.command = Command::kVersion;
      return true;
    }
    const Belongs* belongs = nullptr;
    for (const Belongs& b : kBelongs) {
      if (b.option == a) belongs = &b;
    }
    if (belongs == nullptr) {
      error = a.rfind("--", 0) == 0 ? "unknown option '" + a + "'" : "unknown argument '" + a + "'";
      return false;
    }
    // --listen has the mask 1 and worker the bit 2: 1 & 2 is 0, so worker refuses it.
    if ((belongs->commands & CommandBit(o.command)) == 0) {
      error = a + " is not an option of " + CommandName(o.command);
      return false;
    }
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return false;
    }
    // Kept by name because a value equal to the default does not show whether it was given, which
    // the checks after the loop need to know.
    o.given.insert(a);
    // The next argument is the value whatever it looks like, so --db --help names a store called
    // --help.
    const std::string& v = args[++i];
    std::int64_t n = 0;
    // On success n holds the value. The limits passed in below also keep the casts to int and
    // later unit changes from overflowing: 65536 MiB becomes 2 to the power 36 bytes.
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
    } else if (a == "--keep-alive") {
      if (!number(1, 100'000)) return false;
      o.keepAlive = static_cast<int>(n);
    } else if (a == "--trust-proxy") {
      // A repeated --trust-proxy replaces the earlier list instead of adding to it.
      o.trustedProxies.clear();
      for (std::size_t at = 0; at <= v.size();) {
        const std::size_t comma = std::min(v.find(',', at), v.size());
        const std::string address = v.substr(at, comma - at);
        if (!IsAddress(address)) {
          error = "--trust-proxy takes IP addresses, not '" + address + "'";
          return false;
        }
        o.trustedProxies.push_back(address);
        at = comma + 1;
      }
    } else {
      // Only --reason is left here, as the table has already refused unknown names. An option
      // added to kBelongs without its own branch above would land in hideReason.
      o.hideReason = v;
    }
  }
  // This waits for the end because --db may come after the options it rules out. Presence counts,
  // not the value: --jobs 2 is refused too, though 2 is the default.
  if (o.command == Command::kServe && IsSharedStore(o.db)) {
    for (const Belongs& b : kBelongs) {
      if (b.playback && o.given.count(std::string(b.option)) != 0) {
        error = "serve on a shared store verifies nothing itself: " + std::string(b.option) + " is an option of vaskaro-board worker";
        return false;
      }
    }
  }
  // A --db that was given satisfies this; what is refused is a worker falling back on the default
  // store.
  if (o.command == Command::kWorker && !IsSharedStore(o.db) && o.given.count("--db") == 0) {
    error = "worker needs --db, the store that serve nodes share";
    return false;
  }
  // An empty text given with --reason is refused like a missing one.
  if (o.command == Command::kHide && o.hideReason.empty()) {
    error = "hide needs --reason TEXT";
    return false;
  }
  return true;
}

}  // namespace board

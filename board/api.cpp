/*
 * Serves the board over HTTP: a JSON API, HTML pages and the game's web files, all backed by one
 * Store. InstallRoutes builds an Api, gives it the stylesheet and registers its handlers; these
 * capture a bare pointer to the Api, so the returned shared_ptr has to be kept for as long as the
 * server answers requests. Routes that use the store turn exceptions into a 503, and an error left
 * without a body gets one from the error handler. A submission passes the type, length and rate
 * checks, is parsed, is stored, and then wakes the workers. Requests run on the server's threads
 * and share the two rate limits, which lock for themselves.
 */
#include "board/api.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "board/embedded.h"
#include "board/log.h"
#include "board/pages.h"
#include "board/secret.h"
#include "board/workers.h"
#include "hosts/sha256.h"

namespace board {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kJson = "application/json";
constexpr const char* kHtml = "text/html; charset=utf-8";
// The board's pages and the game page: nothing from elsewhere, the program's WebAssembly.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self' data: blob:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
constexpr std::size_t kMaxBuckets = 100'000;  // addresses a rate limit keeps in memory

// Per-address token buckets: `perMinute` at once, refilled over a minute.
class RateLimit {
 public:
  explicit RateLimit(int perMinute) : perMinute_(perMinute) {}
  // Seconds until the address may come again; 0 when it may now.
  int Take(const std::string& address) {
    // A rate of zero or less turns the limit off, and it must not get past here: the wait below
    // divides by the rate.
    if (perMinute_ <= 0) return 0;
    const auto now = Clock::now();
    const double rate = perMinute_ / 60.0;
    std::lock_guard lock(mutex_);
    if (buckets_.size() > kMaxBuckets) Prune(now, rate);
    // An address not seen before starts with a full bucket, so its first `perMinute` calls pass at
    // once. For a known one try_emplace changes nothing.
    auto [it, fresh] = buckets_.try_emplace(address, Bucket{static_cast<double>(perMinute_), now});
    Bucket& b = it->second;
    if (!fresh) {
      // No timer refills the buckets; the time since the last call is credited here, up to the
      // full size. At 30 a minute the rate is 0.5 tokens a second, so a bucket with 0.2 left holds
      // 0.7 one second later.
      b.tokens = std::min<double>(perMinute_, b.tokens + std::chrono::duration<double>(now - b.at).count() * rate);
      b.at = now;
    }
    if (b.tokens >= 1) {
      b.tokens -= 1;
      return 0;
    }
    // A refused call costs no token. The added 1 rounds up and keeps the result from being 0,
    // which would mean "may come now": with 0.7 tokens at 0.5 a second, 0.3 / 0.5 = 0.6 is cut to
    // 0 and gives 1 s.
    return static_cast<int>((1 - b.tokens) / rate) + 1;
  }

 private:
  // `tokens` is fractional and holds for the moment `at`, so the two have to be updated together.
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  // Buckets full again are forgotten.
  void Prune(Clock::time_point now, double rate) {
    // A full bucket acts just like the new one Take would create, so erasing it changes no answer.
    // The caller holds the mutex.
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      const double tokens = it->second.tokens + std::chrono::duration<double>(now - it->second.at).count() * rate;
      it = tokens >= perMinute_ ? buckets_.erase(it) : std::next(it);
    }
  }
  int perMinute_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

void SendJson(Response& res, int status, const json& body) {
  res.status = status;
  // With the default error handler dump() throws on text that is not valid UTF-8; `replace` puts a
  // substitute character there, so odd bytes in a stored text cannot make the answer fail.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", kJson);
}

void SendError(Response& res, int status, const std::string& why) {
  // An error can go out while part of the request body is still unread, as when Submit refuses a
  // declared length, so the client is told not to reuse the connection.
  res.set_header("Connection", "close");
  SendJson(res, status, {{"error", why}});
}

void SendHtml(Response& res, int status, const std::string& page) {
  res.status = status;
  res.set_header("Content-Security-Policy", kPolicy);
  res.set_content(page, kHtml);
}

bool RecordingId(const std::string& text, std::int64_t& id) {
  // The text must be digits only, which the routes' \d+ ensures. The largest 64-bit id has 19
  // digits, so at most 18 can never make stoll overflow. `id` is to be used only when this returns
  // true.
  if (text.empty() || text.size() > 18) return false;
  id = std::stoll(text);
  return id > 0;
}

// The body length a request declares; the largest number for one that is not a number.
std::uint64_t DeclaredLength(const Request& q) {
  const std::string text = q.get_header_value("Content-Length");
  std::uint64_t n = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be the number: "12a", an empty value and a number too large for 64 bits
  // all give UINT64_MAX, so they count as over the size limit.
  return r.ec == std::errc{} && r.ptr == text.data() + text.size() ? n : UINT64_MAX;
}

json EntriesJson(const std::vector<Entry>& entries) {
  json out = json::array();
  for (const Entry& e : entries) out.push_back({{"name", e.name}, {"score", e.score}});
  return out;
}

json StateJson(const RecordingInfo& r) {
  json results = json::array();
  for (const Result& x : r.results) results.push_back({{"build", x.build}, {"outcome", x.outcome}, {"reason", x.reason}, {"at", IsoTime(x.at)}});
  const std::string id = std::to_string(r.id);
  json out = {{"id", r.id},
              {"state", StateName(r.state)},
              {"category", CategoryName(r.pc, r.kind)},
              {"kind", r.kind},
              {"pc", r.pc},
              {"flags", r.flags},
              {"received_at", IsoTime(r.receivedAt)},
              {"start", TimeOfDay(r.startHundredths)},
              {"machine_ns", r.machineNs},
              {"events", r.events},
              {"sha256", r.sha256},
              {"entries", EntriesJson(r.entries)},
              {"build", r.build},
              {"results", results},
              {"hidden", r.hiddenReason.has_value()},
              {"page", "/recording/" + id},
              {"file", "/api/v1/recordings/" + id + "/file"}};
  // `reason` and `hidden_reason` are left out when there is none, so a reader must test for the
  // keys; `hidden` is present either way.
  if (!r.reason.empty()) out["reason"] = r.reason;
  if (r.hiddenReason) out["hidden_reason"] = *r.hiddenReason;
  json log = json::array();
  for (const LogEntry& l : r.log) log.push_back({{"at", IsoTime(l.at)}, {"event", l.event}, {"detail", l.detail}});
  out["log"] = log;
  return out;
}

json RowsJson(const std::vector<BoardRow>& rows) {
  json categories = json::object();
  for (const BoardRow& r : rows) {
    json& list = categories[r.category];
    // operator[] adds a null for a category met for the first time; it becomes an array before the
    // first row goes in.
    if (list.is_null()) list = json::array();
    // The place is the row's position in its category as the rows arrive: the first gets 0 + 1 =
    // 1. The rows must therefore come ranked, and equal scores still get different places.
    list.push_back({{"place", list.size() + 1},
                    {"name", r.name},
                    {"score", r.score},
                    {"recording", r.recordingId},
                    {"received_at", IsoTime(r.receivedAt)},
                    {"flags", r.flags},
                    {"incompatible", r.incompatible}});
  }
  return categories;
}

std::string StatusText(int status) {
  switch (status) {
    case 400: return "a request this board does not understand";
    case 404: return "nothing here";
    case 405: return "not a method for this address";
    case 413: return "the request is too large";
    default: return "HTTP " + std::to_string(status);
  }
}

// The types matter because responses carry nosniff: browsers then refuse scripts and styles of a
// wrong type, and streaming compilation of WebAssembly asks for application/wasm.
const char* ContentTypeOf(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  if (ext == ".html") return kHtml;
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".png") return "image/png";
  if (ext == ".json" || ext == ".webmanifest") return "application/manifest+json";
  return "application/octet-stream";
}

}  // namespace

class Api {
 public:
  // Members are initialised in the order of their declaration, so `setup_` must stay declared
  // before the two limits: they read their rates from it after `setup` has been moved away.
  // `workers` may be null.
  Api(Store& store, Workers* workers, ServerSetup setup)
      : store_(store), workers_(workers), setup_(std::move(setup)), sessions_(setup_.sessionRate), submissions_(setup_.submitRate) {
    for (const std::string& a : setup_.trustedProxies) trusted_.insert(Binary(a));
  }

  void Install(httplib::Server& s) {
    s.Post("/api/v1/sessions", Guard([this](const Request& q, Response& r) { NewSession(q, r); }));
    // This form of handler gets a reader instead of a finished body, so Submit can bound size and
    // time while the data arrives. Guard wraps only handlers with two arguments, hence the try
    // block here.
    s.Post("/api/v1/recordings", [this](const Request& q, Response& r, const httplib::ContentReader& read) {
      try {
        Submit(q, r, read);
      } catch (const std::exception& e) {
        Unavailable(r, e);
      }
    });
    s.Get(R"(/api/v1/recordings/(\d+))", Guard([this](const Request& q, Response& r) { RecordingState(q, r); }));
    s.Get(R"(/api/v1/recordings/(\d+)/file)", Guard([this](const Request& q, Response& r) { RecordingFile(q, r); }));
    s.Get("/api/v1/board", Guard([this](const Request&, Response& r) { SendJson(r, 200, RowsJson(store_.Board(kTopPerCategory))); }));
    s.Get("/healthz", Guard([this](const Request&, Response& r) { Health(r); }));
    s.Get("/", Guard([this](const Request&, Response& r) {
      SendHtml(r, 200, BoardPage(store_.Board(kTopPerCategory), !setup_.webFiles.empty()));
    }));
    s.Get(R"(/recording/(\d+))", Guard([this](const Request& q, Response& r) { RecordingHtml(q, r); }));
    s.Get(R"(/name/(.+))", Guard([this](const Request& q, Response& r) {
      const std::string name = q.matches[1];
      SendHtml(r, 200, NamePage(name, store_.EntriesOfName(name)));
    }));
    s.Get("/board.css", [this](const Request&, Response& r) { r.set_content(style_, "text/css"); });
    // The final slash makes relative links in the game page resolve below /play/.
    s.Get("/play", [](const Request&, Response& r) { r.set_redirect("/play/"); });
    s.Get(R"(/play/([A-Za-z0-9_.-]*))", [this](const Request& q, Response& r) { PlayFile(q, r); });
    s.set_error_handler([](const Request& q, Response& r) {
      // A handler that wrote its own error body keeps it. The others, such as an unknown path or
      // PlayFile's bare 404, get JSON below /api/ and a page elsewhere.
      if (!r.body.empty()) return;
      if (q.path.rfind("/api/", 0) == 0) {
        SendJson(r, r.status, {{"error", StatusText(r.status)}});
      } else {
        SendHtml(r, r.status, NotFoundPage(StatusText(r.status)));
      }
    });
    s.set_post_routing_handler([](const Request&, Response& r) {
      r.set_header("X-Content-Type-Options", "nosniff");
      r.set_header("Referrer-Policy", "no-referrer");
    });
    // The client chooses method and path, so both are escaped before they reach the log. The
    // address appears only as the first 12 digits of its keyed hash, enough to group requests from
    // one sender.
    s.set_logger([this](const Request& q, const Response& r) {
      LogLine("request " + Escaped(q.method, 16) + " " + Escaped(q.path) + " " + std::to_string(r.status) + " " +
              std::to_string(r.body.size()) + "B from " + AddressHash(q).substr(0, 12));
    });
  }

  // Takes no lock, so it is to be called before the server starts to answer.
  void SetStyle(std::string css) { style_ = std::move(css); }

 private:
  using Handler = std::function<void(const Request&, Response&)>;

  // A store that fails answers 503; the request may be tried again.
  Handler Guard(Handler h) {
    // Any std::exception from the handler ends as a 503, whether or not the store threw it.
    return [this, h = std::move(h)](const Request& q, Response& r) {
      try {
        h(q, r);
      } catch (const std::exception& e) {
        Unavailable(r, e);
      }
    };
  }

  void Unavailable(Response& r, const std::exception& e) {
    // The exception's text goes to the log only; the client gets a general sentence.
    LogLine(std::string("store: ") + e.what());
    r.set_header("Retry-After", "5");
    SendError(r, 503, "the board's store is not available; try again");
  }

  // The submitter's address: the peer's, or behind a trusted front the one its X-Real-IP
  // header names (the front sets it; a header from anyone else is ignored).
  std::string Address(const Request& q) const {
    if (trusted_.count(Binary(q.remote_addr)) == 0) return q.remote_addr;
    const std::string client = q.get_header_value("X-Real-IP");
    // A header that is missing or is not an IP address falls back to the peer, so the front's own
    // address is then the one limited and hashed.
    return Binary(client).empty() ? q.remote_addr : client;
  }
  // An IP address as its bytes (so that one address has one form); empty for none.
  static std::string Binary(const std::string& address) {
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, address.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 4);
    if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 16);
    return {};
  }
  std::string AddressHash(const Request& q) const { return HmacSha256Hex(setup_.salt, Address(q)); }

  bool Limited(RateLimit& limit, const Request& q, Response& r, const char* what) { return Limited(limit.Take(Address(q)), r, what); }
  // Answers 429 when the address must wait.
  static bool Limited(int wait, Response& r, const char* what) {
    if (wait == 0) return false;
    r.set_header("Retry-After", std::to_string(wait));
    SendError(r, 429, std::string("too many ") + what + " from this address; try again in " + std::to_string(wait) + " s");
    return true;
  }

  void NewSession(const Request& q, Response& r) {
    if (Limited(sessions_, q, r, "sessions")) return;
    const std::string token = NewToken();
    Session s;
    // The token itself goes only to the client and the store gets its hash. Submit hashes a
    // recording's session in the same way, so both places must keep the same function.
    s.tokenHash = hosts::Sha256Hex(token);
    s.startHundredths = RandomTimeOfDay();
    s.createdAt = NowMs();
    s.expiresAt = s.createdAt + kSessionLifetimeMs;
    s.addressHash = AddressHash(q);
    store_.AddSession(s);
    SendJson(r, 201, {{"token", token},
                      {"start", TimeOfDay(s.startHundredths)},
                      {"expires_at", IsoTime(s.expiresAt)},
                      {"valid_seconds", kSessionLifetimeMs / 1000}});
  }

  void Submit(const Request& q, Response& r, const httplib::ContentReader& read) {
    std::string type = q.get_header_value("Content-Type");
    // Parameters are cut off: "a/b ; charset=x" becomes "a/b " and then "a/b". Without a semicolon
    // find() gives npos and the whole text stays.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    const bool typed = type == kRecordingType;
    // A body sent in chunks declares no length and passes here; its size is checked while it is
    // read.
    const bool declaredTooLarge = q.has_header("Content-Length") && DeclaredLength(q) > setup_.limits.maxBytes;
    if (declaredTooLarge || !typed) {
      // A body refused for its type is read to its end first (within the limits): on a kept
      // connection, what is left of it would be read as the next request.
      if (!declaredTooLarge) Drain(read);
      if (!typed) {
        SendError(r, 415, std::string("send the recording as ") + kRecordingType);
      } else {
        SendError(r, 413, "the recording is larger than " + std::to_string(setup_.limits.maxBytes) + " bytes");
      }
      return;
    }
    // The token is taken before the body is read, so an upload that later fails still counts,
    // while the refusals above cost nothing. The 429 waits until after the read, so that no body
    // is left over on a kept connection.
    const int wait = submissions_.Take(Address(q));
    std::string body;
    bool tooLarge = false, tooSlow = false;
    const auto deadline = Clock::now() + std::chrono::seconds(setup_.bodySeconds);
    const bool whole = read([&](const char* data, std::size_t size) {
      if (Clock::now() > deadline) {
        tooSlow = true;
        return false;
      }
      // A body of exactly maxBytes is accepted. The test comes before the append, so `body` never
      // grows past the limit.
      if (body.size() + size > setup_.limits.maxBytes) {
        tooLarge = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    if (Limited(wait, r, "recordings")) return;
    // Stopping the reader also makes `whole` false, so this test has to come before the next one,
    // or a body too large would be reported as late.
    if (tooLarge) {
      SendError(r, 413, "the recording is larger than " + std::to_string(setup_.limits.maxBytes) + " bytes");
      return;
    }
    if (!whole || tooSlow) {
      SendError(r, 408, "the recording did not arrive whole within " + std::to_string(setup_.bodySeconds) + " s");
      return;
    }
    Submission sub;
    std::string error;
    if (!ReadSubmission(body, setup_.limits, setup_.dataFiles, sub, error)) {
      SendError(r, 400, error);
      return;
    }
    NewRecording n;
    n.sha256 = sub.sha256;
    // `body` is empty or unspecified from here on; ReadSubmission has already taken what it needs.
    n.body = std::move(body);
    n.addressHash = AddressHash(q);
    n.receivedAt = NowMs();
    if (!sub.recording.session.empty()) n.sessionHash = hosts::Sha256Hex(sub.recording.session);
    n.startHundredths = sub.recording.machine.startHundredths;
    n.pc = sub.pc;
    n.machineNs = sub.recording.endNs;
    n.events = sub.recording.events.size();
    n.flags = sub.flags;
    // A refusal does not end the request: it goes to the store with the recording, and the sender
    // learns the outcome from the state in the answer.
    n.refusal = sub.refusal;
    const Submitted s = store_.AddRecording(n);
    // Only a new recording that still waits for its check needs a worker.
    if (s.state == State::kPending && !s.duplicate && workers_ != nullptr) workers_->Wake();
    const std::string id = std::to_string(s.id);
    // Read back so that the answer has the same form as a later state request. A worker may have
    // moved it on by now, so its state can differ from `s.state`.
    const auto stored = store_.Recording(s.id);
    json out = stored ? StateJson(*stored) : json{{"id", s.id}, {"state", StateName(s.state)}};
    out["duplicate"] = s.duplicate;
    out["url"] = "/api/v1/recordings/" + id;
    if (!s.duplicate) r.set_header("Location", "/api/v1/recordings/" + id);
    SendJson(r, s.duplicate ? 200 : 201, out);
  }

  // Reads a body to its end and forgets it, within the limits of a recording.
  void Drain(const httplib::ContentReader& read) const {
    std::size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(setup_.bodySeconds);
    // The result is ignored: the refusal is sent whether the body ended or a limit stopped the
    // read.
    read([&](const char*, std::size_t size) {
      got += size;
      return got <= setup_.limits.maxBytes && Clock::now() <= deadline;
    });
  }

  void RecordingState(const Request& q, Response& r) {
    std::int64_t id = 0;
    const auto rec = RecordingId(q.matches[1], id) ? store_.Recording(id) : std::nullopt;
    if (!rec) {
      SendError(r, 404, "no recording " + std::string(q.matches[1]));
      return;
    }
    SendJson(r, 200, StateJson(*rec));
  }

  void RecordingFile(const Request& q, Response& r) {
    std::int64_t id = 0;
    const auto rec = RecordingId(q.matches[1], id) ? store_.Recording(id) : std::nullopt;
    // A recording not yet verified gets the same 404 as a missing one. This comes before the
    // hidden test, so the 410 and its reason are given only for verified recordings.
    if (!rec || rec->state != State::kVerified) {
      SendError(r, 404, "no verified recording " + std::string(q.matches[1]));
      return;
    }
    if (rec->hiddenReason) {
      SendError(r, 410, "taken off the board: " + *rec->hiddenReason);
      return;
    }
    const auto body = store_.RecordingBody(id);
    // The name is built from the parsed number, so it needs no quoting.
    r.set_header("Content-Disposition", "attachment; filename=\"vaskaro-" + std::to_string(id) + ".replay\"");
    r.set_content(body.value_or(""), "text/plain; charset=us-ascii");
  }

  void RecordingHtml(const Request& q, Response& r) {
    std::int64_t id = 0;
    const auto rec = RecordingId(q.matches[1], id) ? store_.Recording(id) : std::nullopt;
    if (!rec) {
      SendHtml(r, 404, NotFoundPage("There is no recording " + std::string(q.matches[1]) + "."));
      return;
    }
    SendHtml(r, 200, RecordingPage(*rec, setup_.webFiles.count("replay.js") != 0));
  }

  void Health(Response& r) {
    // Asking for the queue makes this a test of the store as well: if that throws, Guard answers
    // 503 instead of "ok".
    const QueueCounts c = store_.Queue();
    SendJson(r, 200, {{"status", "ok"}, {"board", "vaskaro"}, {"queued", c.queued}, {"running", c.running}, {"failed", c.failed}});
  }

  void PlayFile(const Request& q, Response& r) {
    std::string name = q.matches[1];
    if (name.empty()) name = "index.html";
    // Names are looked up in the loaded set and never become a path on the disk.
    const auto it = setup_.webFiles.find(name);
    if (it == setup_.webFiles.end()) {
      r.status = 404;
      return;
    }
    // The policy is set for pages only, as it governs the document that loads the other files.
    if (name.size() > 5 && name.substr(name.size() - 5) == ".html") r.set_header("Content-Security-Policy", kPolicy);
    r.set_content(it->second, ContentTypeOf(name));
  }

  // Held by reference, so the store must outlive this object.
  Store& store_;
  Workers* workers_;
  ServerSetup setup_;
  RateLimit sessions_;
  RateLimit submissions_;
  std::set<std::string> trusted_;  // the fronts' addresses (Binary)
  std::string style_;
};

std::shared_ptr<Api> InstallRoutes(httplib::Server& server, Store& store, Workers* workers, ServerSetup setup) {
  auto api = std::make_shared<Api>(store, workers, std::move(setup));
  // The style is set before the routes exist. If no embedded file has that name, /board.css is
  // served empty.
  for (const EmbeddedFile& f : PageFiles()) {
    if (f.name == "board.css") api->SetStyle(std::string(f.text));
  }
  api->Install(server);
  return api;
}

}  // namespace board

/*
 * Talks to the score board over HTTP: it asks for a new session, or sends a recording and waits
 * for the verdict. Both ways begin with ParseBoardUrl and send their requests through a client
 * from Connect, and Answer turns each reply into a JSON object or an error text. Submit then polls
 * the recording's state until it is no longer pending or the time is up, and returns a code for
 * the outcome. Texts from the board pass through Shown before they are printed.
 */
#include "hosts/board_client.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace hosts::board {
namespace {

using nlohmann::json;

constexpr const char* kRecordingType = "application/x-vaskaro-recording";
constexpr std::size_t kMaxFileBytes = 16u << 20;  // read no further; the board takes far less
constexpr std::size_t kMaxShownBytes = 400;       // of a text the board sends back
constexpr int kTimeoutSeconds = 20;
constexpr auto kPollInterval = std::chrono::milliseconds(500);

// A text from the board, shown on a terminal: control bytes escaped, cut to a length.
std::string Shown(const std::string& text) {
  std::string out;
  // The cut counts bytes before escaping, so the result can be longer than the limit: an escape
  // byte becomes the four characters \x1b.
  for (const char ch : text.substr(0, kMaxShownBytes)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

// A missing key and a value that is not a string both give an empty text, so callers need only one
// test.
std::string Text(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

httplib::Client Connect(const BoardUrl& url) {
  httplib::Client client(url.origin);
  client.set_connection_timeout(kTimeoutSeconds, 0);
  client.set_read_timeout(kTimeoutSeconds, 0);
  client.set_write_timeout(kTimeoutSeconds, 0);
  client.set_follow_location(false);
  client.set_tcp_nodelay(true);  // a request goes in pieces: none waits for the board's acknowledgement
  return client;
}

// The board's JSON answer, or why there is none.
bool Answer(const httplib::Result& r, json& body, std::string& error) {
  if (!r) {
    error = "no answer (" + httplib::to_string(r.error()) + ")";
    return false;
  }
  // Parsing without exceptions marks bad input as discarded. The body is tested before the status,
  // so an HTML page sent with a 502 is reported as not the board's, while a JSON error keeps the
  // board's own reason.
  body = json::parse(r->body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    error = "an answer that is not the board's (HTTP " + std::to_string(r->status) + ")";
    return false;
  }
  if (r->status >= 400) {
    const std::string why = Text(body, "error");
    error = "HTTP " + std::to_string(r->status) + (why.empty() ? "" : ": " + Shown(why));
    return false;
  }
  return true;
}

void Say(const std::string& line) {
  std::printf("vaskaro-replay: %s\n", line.c_str());
  // Flushed at once, so that a line shows before Submit goes on to its wait, even when the output
  // is a pipe.
  std::fflush(stdout);
}

std::string Entries(const json& state) {
  std::string out;
  const auto it = state.find("entries");
  if (it == state.end() || !it->is_array()) return out;
  for (const json& e : *it) {
    // An entry without a whole-number score is left out; the others are joined as in "Ada 120, Bo
    // 90".
    if (!e.is_object() || !e.contains("score") || !e["score"].is_number_integer()) continue;
    out += (out.empty() ? "" : ", ") + Shown(Text(e, "name")) + " " + std::to_string(e["score"].get<int>());
  }
  return out;
}

}  // namespace

bool ParseBoardUrl(const std::string& text, BoardUrl& url) {
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) return false;
  const std::string name = text.substr(0, scheme);
  if (name != "http" && name != "https") return false;
  const std::size_t path = text.find('/', scheme + 3);
  const std::string host = text.substr(scheme + 3, path == std::string::npos ? std::string::npos : path - scheme - 3);
  if (host.empty() || host.find_first_of("?#@ \t\r\n") != std::string::npos) return false;
  url.origin = name + "://" + host;
  url.base = path == std::string::npos ? "/" : text.substr(path);
  if (url.base.find_first_of("?# \t\r\n") != std::string::npos) return false;
  if (url.base.back() != '/') url.base += '/';
  return true;
}

bool NewSession(const std::string& text, std::string& token, std::string& start, std::string& error) {
  BoardUrl url;
  if (!ParseBoardUrl(text, url)) {
    error = "'" + Shown(text) + "' is not an http or https address";
    return false;
  }
  httplib::Client client = Connect(url);
  json body;
  if (!Answer(client.Post(url.base + "api/v1/sessions", "", "application/json"), body, error)) return false;
  token = Text(body, "token");
  start = Text(body, "start");
  if (token.empty() || start.empty()) {
    error = "the board's answer has no token or start time";
    return false;
  }
  return true;
}

int Submit(const std::string& text, const std::string& path, int waitSeconds) {
  BoardUrl url;
  if (!ParseBoardUrl(text, url)) {
    Say("'" + Shown(text) + "' is not an http or https address");
    return kSubmitInvalid;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes(kMaxFileBytes, '\0');
  if (in) in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets both the fail and the end-of-file state, which is the
  // normal case here. Failure without end of file means that it could not be opened or read.
  if (!in && !in.eof()) {
    Say("cannot read the recording '" + Shown(path) + "'");
    return kSubmitInvalid;
  }
  bytes.resize(static_cast<std::size_t>(in.gcount()));

  httplib::Client client = Connect(url);
  json sent;
  std::string error;
  if (!Answer(client.Post(url.base + "api/v1/recordings", bytes, kRecordingType), sent, error)) {
    Say("the world TOP 100 at " + Shown(text) + " did not take the recording: " + error);
    return kSubmitUnreachable;
  }
  // The number is needed to ask for the state later. Taking it only as an integer means that
  // nothing but digits and a sign gets into the path built from it.
  if (!sent.contains("id") || !sent["id"].is_number_integer()) {
    Say("the board's answer has no recording number");
    return kSubmitUnreachable;
  }
  const std::string id = std::to_string(sent["id"].get<long long>());
  const std::string page = url.origin + url.base + "recording/" + id;
  Say("sent to the world TOP 100: recording " + id + (sent.value("duplicate", false) ? " (sent before)" : ""));

  json state = sent;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  // A failed poll keeps the last state, so a short loss of contact only costs one round. An upload
  // answered with a final state skips the loop, as does a wait of 0 seconds. The time is checked
  // only between requests, so a slow one can run past it.
  while (Text(state, "state") == "pending" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kPollInterval);
    json now;
    if (Answer(client.Get(url.base + "api/v1/recordings/" + id), now, error)) state = now;
  }
  const std::string s = Text(state, "state");
  if (s == "verified") {
    const std::string entries = Entries(state);
    Say("verified: " + (entries.empty() ? std::string("no new TOP 10 entry") : entries) + " (" + Shown(page) + ")");
    return kSubmitVerified;
  }
  if (s == "refused") {
    Say("refused: " + Shown(Text(state, "reason")));
    return kSubmitRefused;
  }
  // Any state other than the two above ends here too, not only a pending one.
  Say("not verified yet; its state will be at " + Shown(page));
  return kSubmitPending;
}

}  // namespace hosts::board

// Recording a session and playing it back. The recorder notes what the host hands to the
// machine at the machine time it does so; the player is a host of its own on a virtual clock
// that hands the machine the same at the same machine times.
#include "hosts/replay.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "hosts/sha256.h"
#include "machine/clock.h"
#include "machine/host.h"
#include "machine/keyboard.h"
#include "machine/runtime.h"
#include "machine/vga.h"

namespace hosts::replay {
namespace {

constexpr std::string_view kMagic = "vaskaro-recording";
constexpr int kVersion = 1;

// ---- Text of a recording -------------------------------------------------------------------

std::string Escape(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F || c == '\\' || c == '#' || (c == ' ' && i + 1 == bytes.size())) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const char kind = text[++i];
    if (kind == 'r') {
      out += '\r';
    } else if (kind == 'n') {
      out += '\n';
    } else if (kind == 'x' && i + 2 < text.size() + 0 && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::string TimeOfDayText(std::uint32_t hundredths) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", hundredths / 360000, hundredths / 6000 % 60,
                hundredths / 100 % 60, hundredths % 100);
  return text;
}

bool ParseNumber(const std::string& text, std::uint64_t& value, std::uint64_t max = ~std::uint64_t{0}) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || v > max) return false;
  value = v;
  return true;
}

bool IsSha(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string f;
  while (in >> f) {
    if (f[0] == '#') break;
    fields.push_back(f);
  }
  return fields;
}

std::string MachineLine(const machine::MachineConfig& m) {
  return "machine heap=" + std::to_string(m.heapSize) + " cpu=" + (m.cpu286 ? "286" : "386") +
         " timeslice=" + (m.timeSliceService ? "on" : "off") + " pc=" + std::string(machine::CostsOf(m.pc).name) + "\n";
}

std::string KeyComment(std::uint8_t character, std::uint8_t scan) {
  switch (character) {
    case 0:
      switch (scan) {
        case machine::kScanUp: return "  # Up";
        case machine::kScanDown: return "  # Down";
        case machine::kScanLeft: return "  # Left";
        case machine::kScanRight: return "  # Right";
        default: return "";
      }
    case machine::kCharEnter: return "  # Enter";
    case machine::kCharEsc: return "  # Esc";
    case machine::kCharBackspace: return "  # Backspace";
    case ' ': return "  # Space";
    default:
      if (character > ' ' && character < 0x7F && character != '#') return std::string("  # ") + static_cast<char>(character);
      return "";
  }
}

std::string EventLine(const Event& e) {
  switch (e.kind) {
    case EventKind::Key:
      return "key " + std::to_string(e.ns) + " " + std::to_string(e.character) + " " + std::to_string(e.scan) +
             KeyComment(e.character, e.scan) + "\n";
    case EventKind::Quit: return "quit " + std::to_string(e.ns) + " " + std::to_string(e.status) + "\n";
    case EventKind::Advance: return "advance " + std::to_string(e.ns) + " " + std::to_string(e.value) + "\n";
    case EventKind::Lag: return "lag " + std::to_string(e.ns) + " " + std::to_string(e.value) + "\n";
  }
  return "";
}

std::string EndLines(std::uint64_t ns, int status, std::size_t events, const std::string& scoresSha,
                     const std::string& frameSha) {
  return "end " + std::to_string(ns) + " " + std::to_string(status) + " " + std::to_string(events) + "\n" +
         "scores-sha256 " + scoresSha + "\n" + "frame-sha256 " + frameSha + "\n";
}

// The header: everything up to the first event.
std::string HeaderText(const Recording& r) {
  std::string text = std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
  text += "# A session of Vaskaro: one event a line, times in nanoseconds of machine time\n";
  text += MachineLine(r.machine);
  text += "start " + TimeOfDayText(r.machine.startHundredths) + "\n";
  for (const std::string& a : r.args) text += "arg " + Escape(a) + "\n";
  if (!r.scoresFound) {
    text += "scores missing\n";
  } else {
    std::size_t at = 0;
    while (at < r.scores.size()) {
      std::size_t end = r.scores.find('\n', at);
      end = end == std::string::npos ? r.scores.size() : end + 1;
      if (end - at > 80) end = at + 80;
      std::string chunk = Escape(std::string_view(r.scores).substr(at, end - at));
      if (chunk == "missing") chunk = "\\x6dissing";  // the bytes, not the marker
      text += "scores " + chunk + "\n";
      at = end;
    }
  }
  for (const auto& [name, sha] : r.data) text += "data " + name + " " + sha + "\n";
  return text;
}

// ---- Files of the game directory -----------------------------------------------------------

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The file of that name in the directory, matched without regard to case, as the machine does.
std::optional<std::string> FindFile(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name) == name) {
      found = dir + "/" + e->d_name;
      break;
    }
    if (!found && SameNameIgnoringCase(e->d_name, name)) found = dir + "/" + e->d_name;
  }
  ::closedir(d);
  if (found) {
    struct stat st {};
    if (::stat(found->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  }
  return found;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return !in.bad();
}

std::string FileSha(const std::string& dir, std::string_view name) {
  std::string bytes;
  const auto path = FindFile(dir, name);
  if (!path || !ReadWhole(*path, bytes)) return "missing";
  return Sha256Hex(bytes);
}

std::string FrameSha() {
  Sha256 h;
  h.Update(machine::Frame(), machine::kFrameSize);
  h.Update(machine::DacTable(), 768);
  return h.HexDigest();
}

std::string SecondsText(std::uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
  return text;
}

// ---- The recorder --------------------------------------------------------------------------

struct Recorder {
  bool active = false;
  std::string path;      // the recording's final name
  std::string tempPath;  // written beside it, put in place when whole
  std::FILE* out = nullptr;
  Recording start;       // the header's contents
  std::string early;     // events before the header could be written
  std::vector<Event> held;  // the latest events, which a jump of time may still change
  std::size_t events = 0;
};
Recorder rec;

// Each line reaches the file as it is written, so a session that is killed keeps what it had.
void WriteRecorded(const Event& e) {
  const std::string line = EventLine(e);
  if (rec.out != nullptr) {
    std::fputs(line.c_str(), rec.out);
    std::fflush(rec.out);
  } else {
    rec.early += line;
  }
  ++rec.events;
}

void WriteHeld() {
  for (const Event& e : rec.held) WriteRecorded(e);
  rec.held.clear();
}

std::uint64_t HeldUntil() {
  const Event& e = rec.held.back();
  return e.kind == EventKind::Advance ? e.value : e.ns;
}

// A host moves machine time only while the program waits for a key. Keys and quits that came
// at the same moment in that wait are seen by the program when the wait ends, after the jump,
// so they are written after it; jumps of one wait become one.
void Record(const Event& e) {
  if (e.kind == EventKind::Advance) {
    std::vector<Event> inWait;
    while (!rec.held.empty() && rec.held.back().kind != EventKind::Advance && rec.held.back().ns == e.ns) {
      inWait.insert(inWait.begin(), rec.held.back());
      rec.held.pop_back();
    }
    if (!rec.held.empty() && rec.held.back().kind == EventKind::Advance && rec.held.back().value == e.ns) {
      rec.held.back().value = e.value;
    } else {
      WriteHeld();
      rec.held.push_back(e);
    }
    for (Event& k : inWait) {
      k.ns = e.value;
      rec.held.push_back(k);
    }
    return;
  }
  if (e.kind == EventKind::Lag || (!rec.held.empty() && HeldUntil() != e.ns)) WriteHeld();
  if (e.kind == EventKind::Lag) {
    WriteRecorded(e);
  } else {
    rec.held.push_back(e);
  }
}

void OpenRecording() {
  const std::filesystem::path final(rec.path);
  const std::string dir = final.has_parent_path() ? final.parent_path().string() : ".";
  rec.tempPath = dir + "/." + final.filename().string() + ".new";
  rec.out = std::fopen(rec.tempPath.c_str(), "w");
  if (rec.out == nullptr) {
    std::fprintf(stderr, "vaskaro: cannot write the recording '%s'; playing without recording\n", rec.path.c_str());
    rec.active = false;
    return;
  }
  rec.start.machine = machine::CurrentMachineConfig();
  std::fputs(HeaderText(rec.start).c_str(), rec.out);
  std::fputs(rec.early.c_str(), rec.out);
  std::fflush(rec.out);
  rec.early.clear();
}

void FinishRecording() {
  WriteHeld();
  if (rec.out == nullptr) return;
  const std::string end = EndLines(machine::MachineTimeNs(), machine::host::ExitStatus(), rec.events,
                                   FileSha(".", kScoreFileName), FrameSha());
  std::fputs(end.c_str(), rec.out);
  bool ok = std::fflush(rec.out) == 0 && ::fsync(::fileno(rec.out)) == 0;
  ok = std::fclose(rec.out) == 0 && ok;
  rec.out = nullptr;
  rec.active = false;
  if (!ok || std::rename(rec.tempPath.c_str(), rec.path.c_str()) != 0) {
    std::fprintf(stderr, "vaskaro: cannot write the recording '%s'\n", rec.path.c_str());
    std::remove(rec.tempPath.c_str());
  }
}

// ---- The player ----------------------------------------------------------------------------

struct Player {
  bool playing = false;
  PlaybackConfig config;
  Recording recording;
  std::string tempDir;
  std::size_t next = 0;           // first event not yet handed over
  std::string divergence;         // the first place the run left the recording
  std::uint64_t samplePeriodNs = 0;
  std::uint64_t nextSampleNs = machine::host::kNever;
  int reportFd = STDERR_FILENO;
  bool closed = false;
};
Player play;

void Diverge(int line, const std::string& what) {
  if (play.divergence.empty()) play.divergence = "line " + std::to_string(line) + ": " + what;
}

void SkipLags() {
  while (play.next < play.recording.events.size() && play.recording.events[play.next].kind == EventKind::Lag) {
    ++play.next;
  }
}

const Event* Head() {
  SkipLags();
  return play.next < play.recording.events.size() ? &play.recording.events[play.next] : nullptr;
}

void Rearm() {
  std::uint64_t at = play.nextSampleNs;
  const Event* e = Head();
  if (e != nullptr && e->kind != EventKind::Advance && e->ns < at) at = e->ns;
  machine::host::SetDeadline(at);
}

// Hands over the keys and quits that are due; a jump of time waits for the key wait it was in.
void DeliverDue() {
  const std::uint64_t now = machine::MachineTimeNs();
  for (const Event* e = Head(); e != nullptr && e->kind != EventKind::Advance && e->ns <= now; e = Head()) {
    if (e->ns != now) {
      Diverge(e->line, "the event of " + std::to_string(e->ns) + " ns reached the machine at " + std::to_string(now) + " ns");
    }
    if (e->kind == EventKind::Key) {
      if (!machine::PushKey(e->character, e->scan)) Diverge(e->line, "the type-ahead buffer was full");
    } else {
      machine::host::RequestQuit(e->status);
    }
    ++play.next;
  }
}

void Sample() {
  const std::uint64_t now = machine::MachineTimeNs();
  while (play.nextSampleNs <= now) {
    const std::uint64_t refresh = play.nextSampleNs / machine::kRefreshPeriodNs;
    play.config.screen.frame(ShownPicture(refresh, true), play.nextSampleNs);
    play.nextSampleNs += play.samplePeriodNs;
  }
}

void OnDeadline() {
  if (play.config.screen.frame != nullptr) Sample();
  DeliverDue();
  Rearm();
}

void OnWaitForKey() {
  while (machine::KeysInBuffer() == 0 && !machine::QuitRequested()) {
    const std::uint64_t now = machine::MachineTimeNs();
    const Event* e = Head();
    if (e == nullptr) {
      Diverge(static_cast<int>(play.recording.events.empty() ? 0 : play.recording.events.back().line),
              "the recording has no more events, but the program waits for a key");
      machine::host::RequestQuit(machine::kInputEndedStatus);
      return;
    }
    if (e->kind == EventKind::Advance) {
      if (e->ns != now) {
        Diverge(e->line, "the program waits for a key at " + std::to_string(now) + " ns, not at " + std::to_string(e->ns));
      }
      const std::uint64_t to = e->value;
      ++play.next;
      Rearm();
      machine::host::AdvanceTo(to);
    } else if (e->ns > now) {
      Diverge(e->line, "the program waits for a key at " + std::to_string(now) + " ns; the next event is at " +
                           std::to_string(e->ns) + " ns");
      machine::host::AdvanceTo(e->ns);
    } else {
      DeliverDue();
    }
  }
  Rearm();
}

void CloseScreen() {
  if (!play.closed && play.config.screen.close != nullptr) play.config.screen.close();
  play.closed = true;
}

void RemoveTempDir() {
  if (play.tempDir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(play.tempDir, ignored);
  play.tempDir.clear();
}

void Report(const std::string& line) {
  const std::string text = "vaskaro: " + line + "\n";
  if (::write(play.reportFd, text.data(), text.size()) < 0) {
    // nothing more to do about it
  }
}

[[noreturn]] void FinishPlayback() {
  if (play.config.screen.frame != nullptr) Sample();
  const Recording& r = play.recording;
  const int status = machine::host::ExitStatus();
  const std::uint64_t endNs = machine::MachineTimeNs();
  const std::string scoresSha = FileSha(".", kScoreFileName);
  const std::string frameSha = FrameSha();
  std::string why = play.divergence;
  if (why.empty() && status != r.endStatus) {
    why = "exit status " + std::to_string(status) + ", recorded " + std::to_string(r.endStatus);
  }
  if (why.empty() && endNs != r.endNs) {
    why = "the program ended at " + std::to_string(endNs) + " ns, recorded " + std::to_string(r.endNs) + " ns";
  }
  if (why.empty() && play.next < r.events.size() && Head() != nullptr) {
    why = "line " + std::to_string(Head()->line) + ": the program ended before this event";
  }
  if (why.empty() && scoresSha != r.scoresSha) why = "the score file differs (" + scoresSha.substr(0, 12) + ", recorded " + r.scoresSha.substr(0, 12) + ")";
  if (why.empty() && frameSha != r.frameSha) why = "the last frame differs (" + frameSha.substr(0, 12) + ", recorded " + r.frameSha.substr(0, 12) + ")";
  CloseScreen();
  RemoveTempDir();
  std::fflush(stdout);
  if (why.empty()) {
    Report("replay matched: exit status " + std::to_string(status) + ", " + SecondsText(endNs) +
           " of machine time, score file and last frame as recorded");
    std::exit(0);
  }
  Report("replay did not match: " + why);
  std::exit(kMismatchStatus);
}

void OnModeChanged(std::uint8_t mode) {
  if (play.config.screen.modeChanged != nullptr) play.config.screen.modeChanged(mode);
}

void OnShutdown() { Finish(); }

bool CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  if (!ReadWhole(from, bytes)) return false;
  std::ofstream out(to, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

}  // namespace

bool ParseTimeOfDay(const std::string& text, std::uint32_t& hundredths) {
  unsigned h = 0, m = 0, s = 0, c = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2u:%2u:%2u.%2u%c", &h, &m, &s, &c, &tail) != 4) return false;
  if (h > 23 || m > 59 || s > 59 || c > 99) return false;
  hundredths = ((h * 60 + m) * 60 + s) * 100 + c;
  return true;
}

// ---- Parsing -------------------------------------------------------------------------------

bool ParseRecording(std::string_view text, Recording& r, std::string& error) {
  r = Recording{};
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  enum class Part { Magic, Header, Events, End, ScoresSha, FrameSha, Done } part = Part::Magic;
  bool haveMachine = false, haveStart = false;
  std::uint64_t lastNs = 0;
  const auto bad = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (part == Part::Magic) {
      const std::vector<std::string> f = Fields(line);
      if (f.size() != 2 || f[0] != kMagic) return bad("not a Vaskaro recording");
      if (f[1] != std::to_string(kVersion)) return bad("recording version " + f[1] + " is not supported (this program reads version " + std::to_string(kVersion) + ")");
      part = Part::Header;
      continue;
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    const std::vector<std::string> f = Fields(line);
    if (part == Part::Done) return bad("text after the end of the recording");
    if (verb == "machine" || verb == "start" || verb == "arg" || verb == "scores" || verb == "data") {
      if (part != Part::Header) return bad("'" + verb + "' after the first event");
      if (verb == "machine") {
        if (f.size() != 4 && f.size() != 5) return bad("machine needs heap=, cpu= and timeslice=, and may have pc=");
        std::uint64_t heap = 0;
        if (f[1].rfind("heap=", 0) != 0 || !ParseNumber(f[1].substr(5), heap, 16u << 20) || heap == 0) return bad("bad heap size");
        if (f[2] != "cpu=386" && f[2] != "cpu=286") return bad("cpu must be 386 or 286");
        if (f[3] != "timeslice=on" && f[3] != "timeslice=off") return bad("timeslice must be on or off");
        r.machine.heapSize = static_cast<std::uint32_t>(heap);
        r.machine.cpu286 = f[2] == "cpu=286";
        r.machine.timeSliceService = f[3] == "timeslice=on";
        // A recording made before the presets has none: its machine charged only bus cycles.
        r.machine.pc = machine::Pc::kUnlimited;
        if (f.size() == 5 && (f[4].rfind("pc=", 0) != 0 || !machine::PcFromName(f[4].substr(3), r.machine.pc))) {
          return bad("pc must be one of " + std::string(machine::PcNames()));
        }
        haveMachine = true;
      } else if (verb == "start") {
        if (f.size() != 2 || !ParseTimeOfDay(f[1], r.machine.startHundredths)) return bad("start needs a time of day HH:MM:SS.cc");
        haveStart = true;
      } else if (verb == "arg") {
        std::string arg;
        if (!Unescape(rest, arg)) return bad("bad escape in the argument");
        r.args.push_back(arg);
      } else if (verb == "scores") {
        if (rest == "missing") {
          if (r.scoresFound) return bad("scores missing after score lines");
          continue;
        }
        std::string bytes;
        if (!Unescape(rest, bytes) || bytes.empty()) return bad("bad escape in the score file's text");
        r.scoresFound = true;
        r.scores += bytes;
      } else {
        if (f.size() != 3 || (f[2] != "missing" && !IsSha(f[2]))) return bad("data needs a name and a SHA-256 or 'missing'");
        r.data.emplace_back(f[1], f[2]);
      }
      continue;
    }
    if (verb == "key" || verb == "quit" || verb == "advance" || verb == "lag") {
      if (part != Part::Header && part != Part::Events) return bad("an event after the end line");
      if (!haveMachine) return bad("no machine line before the first event");
      if (!haveStart) return bad("no start line before the first event");
      part = Part::Events;
      Event e;
      e.line = number;
      const std::size_t want = verb == "key" ? 4 : 3;
      if (f.size() != want) return bad(verb + " needs " + std::to_string(want - 1) + " numbers");
      if (!ParseNumber(f[1], e.ns)) return bad("bad machine time");
      if (e.ns < lastNs) return bad("machine time goes back");
      std::uint64_t a = 0, b = 0;
      if (verb == "key") {
        if (!ParseNumber(f[2], a, 255) || !ParseNumber(f[3], b, 255)) return bad("a key needs two codes of 0 to 255");
        e.kind = EventKind::Key;
        e.character = static_cast<std::uint8_t>(a);
        e.scan = static_cast<std::uint8_t>(b);
        lastNs = e.ns;
      } else if (verb == "quit") {
        if (!ParseNumber(f[2], a, 255)) return bad("a quit needs a status of 0 to 255");
        e.kind = EventKind::Quit;
        e.status = static_cast<int>(a);
        lastNs = e.ns;
      } else if (verb == "advance") {
        if (!ParseNumber(f[2], a) || a <= e.ns) return bad("advance needs a later machine time");
        e.kind = EventKind::Advance;
        e.value = a;
        lastNs = a;
      } else {
        if (!ParseNumber(f[2], a)) return bad("lag needs a wall time");
        e.kind = EventKind::Lag;
        e.value = a;
        lastNs = e.ns;
      }
      r.events.push_back(e);
      continue;
    }
    if (verb == "end") {
      if (part != Part::Header && part != Part::Events) return bad("a second end line");
      if (!haveMachine || !haveStart) return bad("no machine or start line");
      std::uint64_t status = 0, count = 0;
      if (f.size() != 4 || !ParseNumber(f[1], r.endNs) || !ParseNumber(f[2], status, 255) || !ParseNumber(f[3], count)) {
        return bad("end needs a machine time, a status and the number of events");
      }
      if (r.endNs < lastNs) return bad("machine time goes back");
      if (count != r.events.size()) {
        return bad("the end line counts " + std::to_string(count) + " events, the recording has " + std::to_string(r.events.size()));
      }
      r.endStatus = static_cast<int>(status);
      part = Part::ScoresSha;
      continue;
    }
    if (verb == "scores-sha256") {
      if (part != Part::ScoresSha) return bad("scores-sha256 belongs after the end line");
      if (f.size() != 2 || (f[1] != "missing" && !IsSha(f[1]))) return bad("scores-sha256 needs a SHA-256 or 'missing'");
      r.scoresSha = f[1];
      part = Part::FrameSha;
      continue;
    }
    if (verb == "frame-sha256") {
      if (part != Part::FrameSha) return bad("frame-sha256 belongs after scores-sha256");
      if (f.size() != 2 || !IsSha(f[1])) return bad("frame-sha256 needs a SHA-256");
      r.frameSha = f[1];
      part = Part::Done;
      continue;
    }
    return bad("unknown line '" + verb + "'");
  }
  ++number;
  if (part == Part::Magic) return bad("the recording is empty");
  if (part != Part::Done) return bad("the recording is cut short: it has no end, scores-sha256 and frame-sha256 lines");
  return true;
}

std::string FormatRecording(const Recording& r) {
  std::string text = HeaderText(r);
  for (const Event& e : r.events) text += EventLine(e);
  text += EndLines(r.endNs, r.endStatus, r.events.size(), r.scoresSha, r.frameSha);
  return text;
}

// ---- Hooks ---------------------------------------------------------------------------------

bool PushKey(std::uint8_t character, std::uint8_t scan) {
  if (play.playing) {
    // The playback's controls: the screen decides what they do; nothing reaches the machine.
    return false;
  }
  if (!machine::PushKey(character, scan)) return false;
  if (rec.active) {
    Event e;
    e.kind = EventKind::Key;
    e.ns = machine::MachineTimeNs();
    e.character = character;
    e.scan = scan;
    Record(e);
  }
  return true;
}

void RequestQuit(int status) {
  if (play.playing) StopPlayback();
  const int now = machine::host::QuitStatus();
  if (rec.active && (now < 0 || (now == 0 && status != 0))) {  // only what changes the request
    Event e;
    e.kind = EventKind::Quit;
    e.ns = machine::MachineTimeNs();
    e.status = status;
    Record(e);
  }
  machine::host::RequestQuit(status);
}

void AdvanceTo(std::uint64_t ns) {
  if (play.playing) return;
  if (rec.active && ns > machine::MachineTimeNs()) {
    Event e;
    e.kind = EventKind::Advance;
    e.ns = machine::MachineTimeNs();
    e.value = ns;
    Record(e);
  }
  machine::host::AdvanceTo(ns);
}

void NoteLagDropped(std::uint64_t wallNs) {
  if (!rec.active || play.playing) return;
  Event e;
  e.kind = EventKind::Lag;
  e.ns = machine::MachineTimeNs();
  e.value = wallNs;
  Record(e);
}

void Finish() {
  if (play.playing) FinishPlayback();
  if (rec.active) FinishRecording();
}

void StartRuntime(int argc, char** argv) {
  if (play.playing) {
    machine::SetCommandLine(play.recording.args);
    return;
  }
  machine::StartRuntime(argc, argv);
  if (rec.active) {
    for (int i = 1; i <= machine::ParamCount(); ++i) rec.start.args.emplace_back(machine::ParamStr(i));
    OpenRecording();
  }
}

// ---- Recording -----------------------------------------------------------------------------

void StartRecordingFromEnvironment() {
  const char* path = std::getenv("VASKARO_RECORD");
  if (path == nullptr || *path == '\0' || std::getenv("VASKARO_REPLAY") != nullptr) return;
  StartRecording(path);
}

void StartRecording(const std::string& path) {
  rec = Recorder{};
  rec.active = true;
  rec.path = path;
  if (const auto scores = FindFile(".", kScoreFileName)) {
    rec.start.scoresFound = ReadWhole(*scores, rec.start.scores);
  }
  for (std::string_view name : kDataFileNames) rec.start.data.emplace_back(std::string(name), FileSha(".", name));
}

// ---- Playback ------------------------------------------------------------------------------

bool PreparePlayback(const PlaybackConfig& config, std::string& error) {
  std::string text;
  if (!ReadWhole(config.recordingPath, text)) {
    error = "cannot read the recording '" + config.recordingPath + "'";
    return false;
  }
  Recording r;
  if (!ParseRecording(text, r, error)) {
    error = config.recordingPath + ": " + error + "; nothing was played";
    return false;
  }
  if (const char* pc = std::getenv("VASKARO_PC"); pc != nullptr && *pc != '\0' && machine::CostsOf(r.machine.pc).name != pc) {
    std::fprintf(stderr, "vaskaro: the recording was made on the PC preset %s and plays on it; VASKARO_PC is for new sessions\n",
                 std::string(machine::CostsOf(r.machine.pc).name).c_str());
  }
  const std::string dataDir = config.dataDir.empty() ? "." : config.dataDir;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/vaskaro-replay-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a temporary game directory";
    return false;
  }
  play = Player{};
  play.config = config;
  play.tempDir = pattern;
  for (const auto& [name, sha] : r.data) {
    if (sha == "missing") continue;
    const auto from = FindFile(dataDir, name);
    if (!from || !CopyFile(*from, play.tempDir + "/" + name)) {
      std::fprintf(stderr, "vaskaro: the data file %s is not in %s; the replay cannot match\n", name.c_str(), dataDir.c_str());
    } else if (FileSha(play.tempDir, name) != sha) {
      std::fprintf(stderr, "vaskaro: the data file %s differs from the recording's; the replay cannot match\n", name.c_str());
    }
  }
  if (r.scoresFound) {
    std::ofstream out(play.tempDir + "/" + std::string(kScoreFileName), std::ios::binary);
    out << r.scores;
  }
  if (::chdir(play.tempDir.c_str()) != 0) {
    RemoveTempDir();
    error = "cannot enter the temporary game directory";
    return false;
  }
  play.recording = std::move(r);
  return true;
}

void SetScreen(const Screen& screen) { play.config.screen = screen; }

void StartPlayback() {
  machine::ResetMachine(play.recording.machine);
  play.next = 0;
  play.divergence.clear();
  play.closed = false;
  play.samplePeriodNs = machine::kRefreshPeriodNs * static_cast<std::uint64_t>(play.config.period < 1 ? 1 : play.config.period);
  play.nextSampleNs = play.config.screen.frame != nullptr ? kSampleOffsetNs : machine::host::kNever;
  if (play.config.quiet) {
    std::fflush(stdout);
    play.reportFd = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  machine::host::Install({OnDeadline, OnWaitForKey, nullptr, OnModeChanged, OnShutdown});
  play.playing = true;
  DeliverDue();
  Rearm();
}

const Recording& PlaybackRecording() { return play.recording; }

void StopPlayback() {
  CloseScreen();
  RemoveTempDir();
  std::fflush(stdout);
  Report("replay stopped at " + SecondsText(machine::MachineTimeNs()) + " of " + SecondsText(play.recording.endNs) +
         "; nothing was compared");
  std::exit(kStoppedStatus);
}

bool StartPlaybackFromEnvironment(const Screen& screen) {
  const char* path = std::getenv("VASKARO_REPLAY");
  if (path == nullptr) return false;
  PlaybackConfig config;
  config.recordingPath = Absolute(path);
  if (const char* data = std::getenv("VASKARO_DATA_DIR")) config.dataDir = Absolute(data);
  config.screen = screen;
  config.quiet = screen.frame == nullptr;
  std::string error;
  if (!PreparePlayback(config, error)) {
    std::fprintf(stderr, "vaskaro: %s\n", error.c_str());
    std::exit(kRefusedStatus);
  }
  StartPlayback();
  return true;
}

}  // namespace hosts::replay

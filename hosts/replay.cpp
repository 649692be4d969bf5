// Recording a session and playing it back. The recorder notes what the host hands to the
// machine at the machine time it does so; the player is a host of its own on a virtual clock
// that hands the machine the same at the same machine times.
#include "hosts/replay.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "hosts/input_file.h"
#include "hosts/sha256.h"
#include "hosts/terminal.h"
#include "machine/clock.h"
#include "machine/host.h"
#include "machine/keyboard.h"
#include "machine/runtime.h"
#include "machine/vga.h"

namespace hosts::replay {
namespace {

constexpr std::string_view kMagic = "vaskaro-recording";
constexpr int kVersion = 2;  // the newest version this program reads
// A recording is written in the oldest version that holds its lines: 2 for one with a
// session line, 1 for the rest, so that a program that knows no sessions reads those.
int VersionOf(const Recording& r) { return r.session.empty() ? 1 : 2; }

constexpr std::uint64_t kSignalCheckNs = 50'000'000;  // a playback looks for a stop signal this often
// One second of machine time: of a wait of 5 s, the first second is shown and the other 4 are left
// out.
constexpr std::uint64_t kShownWaitNs = 1'000'000'000;  // what --skip-waits keeps of each key wait

// ---- Text of a recording -------------------------------------------------------------------

std::string Hex(unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", c);
  return hex;
}

// Turns any bytes into printable ASCII on one line, which Unescape turns back into the same bytes.
// A space is escaped only as the last byte, so "a b " becomes "a b\x20" and the end of the text
// stays visible.
std::string Escape(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F || c == '\\' || c == '#' || (c == ' ' && i + 1 == bytes.size())) {
      out += Hex(c);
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

// The inverse of Escape. An unknown escape or a backslash at the end fails, and `out` then holds
// what was decoded before it.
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
      // Both digits must lie inside the text, so "\x4" at the end is refused; "\x41" gives 4 * 16
      // + 1 = 65, the letter A.
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Counts from midnight: 4512345 hundredths are 12 hours, 32 minutes, 3 seconds and 45 hundredths,
// "12:32:03.45". ParseTimeOfDay goes the other way.
std::string TimeOfDayText(std::uint32_t hundredths) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", hundredths / 360000, hundredths / 6000 % 60,
                hundredths / 100 % 60, hundredths % 100);
  return text;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A decimal number of at most `max`.
bool ParseNumber(std::string_view text, std::uint64_t& value, std::uint64_t max = ~std::uint64_t{0}) {
  // An empty text, a sign or a space fails here. `value` is written on success alone, so a
  // caller's default survives a failure.
  if (!AllDigits(text)) return false;
  std::uint64_t v = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so that the sum can neither wrap nor pass `max`. With a
    // `max` of 255 and v = 25, the digit 5 passes, as 250 / 10 = 25, and the digit 6 fails, as 249
    // / 10 = 24. The subtraction is unsigned, so `max` has to be at least 9.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// Upper-case digits are refused: digests are compared as text, and one spelling keeps equal
// digests equal.
bool IsSha(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

using Fields = std::vector<std::string_view>;

// The words of a line, up to a comment.
Fields SplitFields(std::string_view line) {
  // The fields are views into `line` and live no longer than the text behind it.
  Fields fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t", at);
    // A '#' starts a comment only where a word would begin. In "key 5#x" it belongs to the second
    // word.
    if (at == std::string_view::npos || line[at] == '#') break;
    // The last word has no blank after it; the minimum turns npos into the end of the line.
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// ---- The machine line's settings -----------------------------------------------------------

// One setting of the machine line, KEY=VALUE: how it is read and written. A new setting is one
// entry here.
struct MachineField {
  std::string_view key;
  void (*absent)(machine::MachineConfig& m);  // what a line without it means; null: required
  std::string (*expected)();                  // the values it takes, for messages
  bool (*read)(std::string_view value, machine::MachineConfig& m);
  std::string (*write)(const machine::MachineConfig& m);
};

// MachineLine writes the settings in this order, while ReadMachine takes them in any order and
// uses the position in this array to note which were given.
const MachineField kMachineFields[] = {
    {"heap", nullptr, [] { return std::string("a size of 1 to 16777216 bytes"); },
     [](std::string_view v, machine::MachineConfig& m) {
       std::uint64_t heap = 0;
       // 16u << 20 is the 16777216 of the message. Zero is tested on its own because ParseNumber
       // accepts it.
       if (!ParseNumber(v, heap, 16u << 20) || heap == 0) return false;
       m.heapSize = static_cast<std::uint32_t>(heap);
       return true;
     },
     [](const machine::MachineConfig& m) { return std::to_string(m.heapSize); }},
    {"cpu", nullptr, [] { return std::string("386 or 286"); },
     [](std::string_view v, machine::MachineConfig& m) {
       // The setting is changed before the value is checked. That does no harm to a playback,
       // because a wrong value makes ReadMachine refuse the whole recording.
       m.cpu286 = v == "286";
       return v == "286" || v == "386";
     },
     [](const machine::MachineConfig& m) { return std::string(m.cpu286 ? "286" : "386"); }},
    {"timeslice", nullptr, [] { return std::string("on or off"); },
     [](std::string_view v, machine::MachineConfig& m) {
       m.timeSliceService = v == "on";
       return v == "on" || v == "off";
     },
     [](const machine::MachineConfig& m) { return std::string(m.timeSliceService ? "on" : "off"); }},
    // A recording made before the presets has none: its machine charged only bus cycles.
    {"pc", [](machine::MachineConfig& m) { m.pc = machine::Pc::kUnlimited; },
     [] { return "one of " + std::string(machine::PcNames()); },
     [](std::string_view v, machine::MachineConfig& m) { return machine::PcFromName(v, m.pc); },
     [](const machine::MachineConfig& m) { return std::string(machine::CostsOf(m.pc).name); }},
};
constexpr std::size_t kMachineFieldCount = std::size(kMachineFields);

// ---- Writing -------------------------------------------------------------------------------

std::string MachineLine(const machine::MachineConfig& m) {
  std::string line = "machine";
  for (const MachineField& f : kMachineFields) line += " " + std::string(f.key) + "=" + f.write(m);
  return line + "\n";
}

// A note for people who read the recording. SplitFields stops at the '#', so it has no effect when
// the line is read back; a key without a known name or a printable character gets no note.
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

// Each line has the form that the reader of the same verb takes back, with the machine time right
// after the verb. The letter a pressed at 1 ms gives "key 1000000 97 30  # a".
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

// The three lines stand in the order that kLineKinds demands. The number of events lets ReadEnd
// notice that event lines were lost or added.
std::string EndLines(std::uint64_t ns, int status, std::size_t events, const std::string& scoresSha,
                     const std::string& frameSha) {
  return "end " + std::to_string(ns) + " " + std::to_string(status) + " " + std::to_string(events) + "\n" +
         "scores-sha256 " + scoresSha + "\n" + "frame-sha256 " + frameSha + "\n";
}

// OpenRecording measures this same text against the limit of a line, so the two cannot disagree
// about an argument's escaped length.
std::string ArgLine(const std::string& arg) { return "arg " + Escape(arg) + "\n"; }

// The header: everything up to the first event.
std::string HeaderText(const Recording& r) {
  std::string text = std::string(kMagic) + " " + std::to_string(VersionOf(r)) + "\n";
  text += "# A session of Vaskaro: one event a line, times in nanoseconds of machine time\n";
  text += MachineLine(r.machine);
  text += "start " + TimeOfDayText(r.machine.startHundredths) + "\n";
  if (!r.session.empty()) text += "session " + r.session + "\n";
  for (const std::string& a : r.args) text += ArgLine(a);
  if (!r.scoresFound) {
    text += "scores missing\n";
  } else {
    std::size_t at = 0;
    while (at < r.scores.size()) {
      // The score file is cut after each newline and after 80 bytes at the latest. An escaped byte
      // takes at most 4 characters, so a piece has at most 320. ReadScores joins the pieces again,
      // so it does not matter where the cuts fall.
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

// ---- Reading -------------------------------------------------------------------------------

// The parts of a recording, in order.
enum class Part { Magic, Header, Events, ScoresSha, FrameSha, Done };

// The state of one pass over a recording. Feed cuts the bytes into lines, ReadLine finds the kind
// of each line and checks its place against `part`, and the function of that kind fills `*r`. The
// first failure sets `error` and ends the pass.
struct Reader {
  Recording* r = nullptr;
  int version = 0;
  int number = 0;                // the line being read
  Part part = Part::Magic;
  std::uint64_t lastNs = 0;      // machine time of the latest event
  // Indexed like kLineKinds; the assertion below that table makes sure it fits.
  std::array<int, 16> seen{};    // lines read of each kind
  std::array<bool, std::size(kDataFileNames)> dataSeen{};
  std::string pending;           // the start of a line whose end has not come yet
  std::size_t bytes = 0;         // bytes read
  std::string error;
};

// Returns false, so that a caller can set the message and fail in one statement.
bool Bad(Reader& rd, const std::string& why) {
  rd.error = "line " + std::to_string(rd.number) + ": " + why;
  return false;
}

bool ReadMachine(Reader& rd, const Fields& f, std::string_view) {
  std::array<bool, kMachineFieldCount> given{};
  for (std::size_t i = 1; i < f.size(); ++i) {
    const std::size_t eq = f[i].find('=');
    // Without a '=' the key is the whole field. The test for a missing field or a missing '='
    // below comes before `eq` is used to cut out the value.
    const std::string_view key = f[i].substr(0, eq);
    const MachineField* field = nullptr;
    for (const MachineField& m : kMachineFields) {
      if (m.key == key) field = &m;
    }
    if (field == nullptr || eq == std::string_view::npos) return Bad(rd, "unknown machine setting '" + Printable(f[i], 40) + "'");
    const std::size_t index = static_cast<std::size_t>(field - kMachineFields);
    if (given[index]) return Bad(rd, "machine setting " + std::string(key) + "= given twice");
    if (!field->read(f[i].substr(eq + 1), rd.r->machine)) {
      return Bad(rd, "machine " + std::string(key) + "= needs " + field->expected());
    }
    given[index] = true;
  }
  // Settings the line did not give: a required one is an error, any other gets the value its
  // absence stands for. This is how recordings without pc= are still read.
  for (std::size_t i = 0; i < kMachineFieldCount; ++i) {
    if (given[i]) continue;
    if (kMachineFields[i].absent == nullptr) return Bad(rd, "the machine line needs " + std::string(kMachineFields[i].key) + "=");
    kMachineFields[i].absent(rd.r->machine);
  }
  return true;
}

bool ReadStart(Reader& rd, const Fields& f, std::string_view) {
  if (f.size() != 2 || !ParseTimeOfDay(std::string(f[1]), rd.r->machine.startHundredths)) {
    return Bad(rd, "start needs a time of day HH:MM:SS.cc");
  }
  return true;
}

bool ReadSession(Reader& rd, const Fields& f, std::string_view) {
  if (f.size() != 2 || !IsSessionToken(f[1])) return Bad(rd, "session needs a token of 16 to 128 letters, digits, '-' or '_'");
  // A session line is optional and so not marked `once` in the table, which leaves a repeated one
  // to be caught here. An empty string can mean "none yet", as a token has at least 16 characters.
  if (!rd.r->session.empty()) return Bad(rd, "a second session line");
  rd.r->session = std::string(f[1]);
  return true;
}

// Works on the raw rest of the line instead of its fields, so spaces and '#' inside an argument
// are kept. A line with nothing after "arg " gives an empty argument, and the order of the lines
// is the order of the arguments.
bool ReadArg(Reader& rd, const Fields&, std::string_view rest) {
  std::string arg;
  if (!Unescape(rest, arg)) return Bad(rd, "bad escape in the argument");
  rd.r->args.push_back(arg);
  return true;
}

bool ReadScores(Reader& rd, const Fields&, std::string_view rest) {
  // The marker adds nothing and leaves `scoresFound` false, from which the playback knows to start
  // without a score file.
  if (rest == "missing") {
    if (rd.r->scoresFound) return Bad(rd, "scores missing after score lines");
    return true;
  }
  std::string bytes;
  if (!Unescape(rest, bytes) || bytes.empty()) return Bad(rd, "bad escape in the score file's text");
  rd.r->scoresFound = true;
  // Each line holds a piece of the file, added in the order of the lines.
  rd.r->scores += bytes;
  return true;
}

bool ReadData(Reader& rd, const Fields& f, std::string_view) {
  if (f.size() != 3 || (f[2] != "missing" && !IsSha(f[2]))) return Bad(rd, "data needs a name and a SHA-256 or 'missing'");
  const auto* known = std::find(std::begin(kDataFileNames), std::end(kDataFileNames), f[1]);
  if (known == std::end(kDataFileNames)) return Bad(rd, "'" + Printable(f[1], 40) + "' is not a data file of the game");
  // One flag for each expected file: a second line for it is refused here, and HeaderComplete asks
  // for all flags before the first event.
  bool& seen = rd.dataSeen[static_cast<std::size_t>(known - std::begin(kDataFileNames))];
  if (seen) return Bad(rd, "a second data line for " + std::string(f[1]));
  seen = true;
  rd.r->data.emplace_back(std::string(f[1]), std::string(f[2]));
  return true;
}

// A machine time of a line: a number no later than the limit.
bool ReadTime(Reader& rd, std::string_view text, std::uint64_t& ns) {
  if (ParseNumber(text, ns, kMaxMachineNs)) return true;
  // ParseNumber fails on digits only when the number is too large, so this case can name the
  // limit, and whatever is left is no number at all.
  if (AllDigits(text)) return Bad(rd, "machine time " + Printable(text, 24) + " ns is past the limit of 30 days");
  return Bad(rd, "bad machine time");
}

// The start of an event line: its number of fields, its machine time, its place in order.
bool ReadEventStart(Reader& rd, const Fields& f, std::size_t numbers, Event& e) {
  // `numbers` counts the fields after the verb. The note behind a key's codes is gone by now, as
  // SplitFields dropped it.
  if (f.size() != numbers + 1) return Bad(rd, std::string(f[0]) + " needs " + std::to_string(numbers) + " numbers");
  if (rd.r->events.size() >= kMaxEvents) return Bad(rd, "more than " + std::to_string(kMaxEvents) + " events");
  if (!ReadTime(rd, f[1], e.ns)) return false;
  // Equal times are allowed, since several keys can come at the same moment.
  if (e.ns < rd.lastNs) return Bad(rd, "machine time goes back");
  // Kept so that a playback can name the line of the recording at which it went another way.
  e.line = rd.number;
  return true;
}

bool ReadKey(Reader& rd, const Fields& f, std::string_view) {
  Event e;
  if (!ReadEventStart(rd, f, 3, e)) return false;
  std::uint64_t a = 0, b = 0;
  if (!ParseNumber(f[2], a, 255) || !ParseNumber(f[3], b, 255)) return Bad(rd, "a key needs two codes of 0 to 255");
  e.kind = EventKind::Key;
  e.character = static_cast<std::uint8_t>(a);
  e.scan = static_cast<std::uint8_t>(b);
  rd.lastNs = e.ns;
  rd.r->events.push_back(e);
  return true;
}

bool ReadQuit(Reader& rd, const Fields& f, std::string_view) {
  Event e;
  if (!ReadEventStart(rd, f, 2, e)) return false;
  std::uint64_t status = 0;
  if (!ParseNumber(f[2], status, 255)) return Bad(rd, "a quit needs a status of 0 to 255");
  e.kind = EventKind::Quit;
  e.status = static_cast<int>(status);
  rd.lastNs = e.ns;
  rd.r->events.push_back(e);
  return true;
}

// The first time is where the wait stood when the jump began, the second is where it went; both
// are held to the limit.
bool ReadAdvance(Reader& rd, const Fields& f, std::string_view) {
  Event e;
  if (!ReadEventStart(rd, f, 2, e)) return false;
  if (!ReadTime(rd, f[2], e.value)) return false;
  if (e.value <= e.ns) return Bad(rd, "advance needs a later machine time");
  e.kind = EventKind::Advance;
  // The order is checked from the end of the jump, so that no later event can lie inside it: after
  // "advance 10 30" a key at 20 is refused.
  rd.lastNs = e.value;
  rd.r->events.push_back(e);
  return true;
}

bool ReadLag(Reader& rd, const Fields& f, std::string_view) {
  Event e;
  if (!ReadEventStart(rd, f, 2, e)) return false;
  // A wall time, as NoteLagDropped got it, and so not held to the limit of machine time. The
  // player passes over lags, so this number does not affect a playback.
  if (!ParseNumber(f[2], e.value)) return Bad(rd, "lag needs a wall time");
  e.kind = EventKind::Lag;
  rd.lastNs = e.ns;
  rd.r->events.push_back(e);
  return true;
}

bool ReadEnd(Reader& rd, const Fields& f, std::string_view) {
  std::uint64_t status = 0, count = 0;
  if (f.size() != 4 || !ReadTime(rd, f[1], rd.r->endNs) || !ParseNumber(f[2], status, 255) || !ParseNumber(f[3], count)) {
    // If the time was at fault, ReadTime has set a message of its own, which is more exact and is
    // kept.
    return rd.error.empty() ? Bad(rd, "end needs a machine time, a status and the number of events") : false;
  }
  if (rd.r->endNs < rd.lastNs) return Bad(rd, "machine time goes back");
  if (count != rd.r->events.size()) {
    return Bad(rd, "the end line counts " + std::to_string(count) + " events, the recording has " +
                       std::to_string(rd.r->events.size()));
  }
  rd.r->endStatus = static_cast<int>(status);
  rd.r->endLine = rd.number;
  return true;
}

bool ReadScoresSha(Reader& rd, const Fields& f, std::string_view) {
  if (f.size() != 2 || (f[1] != "missing" && !IsSha(f[1]))) return Bad(rd, "scores-sha256 needs a SHA-256 or 'missing'");
  rd.r->scoresSha = std::string(f[1]);
  return true;
}

bool ReadFrameSha(Reader& rd, const Fields& f, std::string_view) {
  if (f.size() != 2 || !IsSha(f[1])) return Bad(rd, "frame-sha256 needs a SHA-256");
  rd.r->frameSha = std::string(f[1]);
  return true;
}

// The kinds of line a recording has, where each may stand and what it holds. A new line is one
// entry here, with the version of the format that brings it.
struct LineKind {
  std::string_view verb;
  int since;                   // the first version of the format with this line
  Part from, to;               // the parts of a recording it may stand in
  Part next;                   // the part that follows it
  bool once;                   // exactly one, in the header
  std::string_view misplaced;  // what is wrong when it stands elsewhere
  bool (*read)(Reader& rd, const Fields& fields, std::string_view rest);
};

// Events may stand in the header's part because the first of them ends the header. The end line
// may do so too, for a session without events. Either way ReadLine checks that the header is whole
// before it takes the step.
const LineKind kLineKinds[] = {
    {"machine", 1, Part::Header, Part::Header, Part::Header, true, "after the first event", ReadMachine},
    {"start", 1, Part::Header, Part::Header, Part::Header, true, "after the first event", ReadStart},
    {"session", 2, Part::Header, Part::Header, Part::Header, false, "after the first event", ReadSession},
    {"arg", 1, Part::Header, Part::Header, Part::Header, false, "after the first event", ReadArg},
    {"scores", 1, Part::Header, Part::Header, Part::Header, false, "after the first event", ReadScores},
    {"data", 1, Part::Header, Part::Header, Part::Header, false, "after the first event", ReadData},
    {"key", 1, Part::Header, Part::Events, Part::Events, false, "after the end line", ReadKey},
    {"quit", 1, Part::Header, Part::Events, Part::Events, false, "after the end line", ReadQuit},
    {"advance", 1, Part::Header, Part::Events, Part::Events, false, "after the end line", ReadAdvance},
    {"lag", 1, Part::Header, Part::Events, Part::Events, false, "after the end line", ReadLag},
    {"end", 1, Part::Header, Part::Events, Part::ScoresSha, false, "after the end line", ReadEnd},
    {"scores-sha256", 1, Part::ScoresSha, Part::ScoresSha, Part::FrameSha, false, "belongs right after the end line", ReadScoresSha},
    {"frame-sha256", 1, Part::FrameSha, Part::FrameSha, Part::Done, false, "belongs right after scores-sha256", ReadFrameSha},
};
static_assert(std::size(kLineKinds) <= std::tuple_size_v<decltype(Reader::seen)>);

// The header is whole once its single lines and every data file's line are there.
bool HeaderComplete(Reader& rd) {
  for (std::size_t i = 0; i < std::size(kLineKinds); ++i) {
    if (kLineKinds[i].once && rd.seen[i] == 0) {
      return Bad(rd, "no " + std::string(kLineKinds[i].verb) + " line before the first event");
    }
  }
  for (std::size_t i = 0; i < std::size(kDataFileNames); ++i) {
    if (!rd.dataSeen[i]) return Bad(rd, "no data line for " + std::string(kDataFileNames[i]) + " before the first event");
  }
  return true;
}

bool ReadFirstLine(Reader& rd, std::string_view line) {
  const Fields f = SplitFields(line);
  if (f.size() != 2 || f[0] != kMagic) return Bad(rd, "not a Vaskaro recording");
  std::uint64_t version = 0;
  // The bound of 1000 only keeps the number small enough for an int; which versions are read is
  // decided by the comparisons after it.
  if (!ParseNumber(f[1], version, 1000) || version < 1 || version > static_cast<std::uint64_t>(kVersion)) {
    return Bad(rd, "recording version " + Printable(f[1], 20) + " is not supported (this program reads version " +
                       std::to_string(kVersion) + ")");
  }
  rd.version = static_cast<int>(version);
  rd.part = Part::Header;
  return true;
}

bool ReadLine(Reader& rd, std::string_view line) {
  // Counted before anything can fail, so that Bad names this line.
  ++rd.number;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The first line has to be the recording's mark: blank lines and comments are skipped only after
  // it.
  if (rd.part == Part::Magic) return ReadFirstLine(rd, line);
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#') return true;
  if (rd.part == Part::Done) return Bad(rd, "text after the end of the recording");
  // The verb has to stand at the very start. A line that begins with a space gets an empty verb
  // and ends as unknown.
  const std::size_t space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  for (std::size_t i = 0; i < std::size(kLineKinds); ++i) {
    const LineKind& kind = kLineKinds[i];
    // A verb newer than the recording's version is passed over, so a session line in a version 1
    // recording is reported as an unknown line.
    if (kind.verb != verb || kind.since > rd.version) continue;
    // Parts are compared by their order in the enum, so moving one there changes which lines are
    // accepted.
    if (rd.part < kind.from || rd.part > kind.to) return Bad(rd, "'" + std::string(verb) + "' " + std::string(kind.misplaced));
    if (kind.once && rd.seen[i] != 0) return Bad(rd, "a second " + std::string(verb) + " line");
    // The step out of the header, by the first event or by the end line, is the one moment at
    // which missing header lines are noticed.
    if (rd.part == Part::Header && kind.next != Part::Header && !HeaderComplete(rd)) return false;
    if (!kind.read(rd, SplitFields(line), rest)) return false;
    ++rd.seen[i];
    rd.part = kind.next;
    return true;
  }
  return Bad(rd, "unknown line '" + Printable(verb, 40) + "'");
}

// Takes the next bytes of a recording: whole lines are read at once, and nothing grows past
// the limits of a line and of a recording.
bool Feed(Reader& rd, std::string_view bytes) {
  rd.bytes += bytes.size();
  // Refused before any of these bytes is read, so the line number is worked out from their
  // newlines instead: it names the line reached after them.
  if (rd.bytes > kMaxRecordingBytes) {
    rd.number += 1 + static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
    return Bad(rd, "the recording is larger than " + std::to_string(kMaxRecordingBytes >> 20) + " MiB");
  }
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    // Tested before the text is added, so `pending` stays within the limit even when the input has
    // no newline at all.
    if (rd.pending.size() + piece.size() > kMaxLineBytes) {
      ++rd.number;
      return Bad(rd, "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
    }
    if (nl == std::string_view::npos) {
      // The line goes on in the bytes of the next call, or ends with the recording in
      // EndOfRecording.
      rd.pending += piece;
      return true;
    }
    bool ok = false;
    // A line that lies whole in these bytes is read in place; only one that was split between two
    // calls is put together in `pending`.
    if (rd.pending.empty()) {
      ok = ReadLine(rd, piece);
    } else {
      rd.pending += piece;
      ok = ReadLine(rd, rd.pending);
      // Cleared after the call, because ReadLine works on a view of it.
      rd.pending.clear();
    }
    if (!ok) return false;
    bytes.remove_prefix(nl + 1);
  }
  return true;
}

// The recording has ended: its last line is read and it must be whole.
bool EndOfRecording(Reader& rd) {
  // The last line may lack its newline and then still waits here.
  if (!rd.pending.empty()) {
    const std::string last = std::move(rd.pending);
    rd.pending.clear();
    if (!ReadLine(rd, last)) return false;
  }
  // The messages below point just behind the last line read, where the missing text would stand.
  ++rd.number;
  if (rd.part == Part::Magic) return Bad(rd, "the recording is empty");
  if (rd.part != Part::Done) return Bad(rd, "the recording is cut short: it has no end, scores-sha256 and frame-sha256 lines");
  return true;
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
    // An exact name wins and ends the search. Among names that differ in case, the first one the
    // directory lists is kept.
    if (std::string_view(e->d_name) == name) {
      found = dir + "/" + e->d_name;
      break;
    }
    if (!found && SameNameIgnoringCase(e->d_name, name)) found = dir + "/" + e->d_name;
  }
  ::closedir(d);
  if (found) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts as one, while a folder of that name
    // counts as no file.
    if (::stat(found->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  }
  return found;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  // For an empty file this sets the fail bit of `s`, not of `in`, so the file still counts as read
  // and gives no bytes.
  s << in.rdbuf();
  bytes = s.str();
  return !in.bad();
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  // Closed before the state is tested, so that an error in writing out the last buffered bytes
  // counts as a failure.
  out.close();
  return static_cast<bool>(out);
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
  // Lines written so far, early ones included; the end line carries this number.
  std::size_t events = 0;
};
// The one recorder of the process. StartRecording notes the files as they are before the run,
// StartRuntime adds the arguments and opens the file, the hooks further down pass their events to
// Record, and Finish writes the end and puts the file in place.
Recorder rec;

// Each line reaches the file as it is written, so a session that is killed keeps what it had.
void WriteRecorded(const Event& e) {
  const std::string line = EventLine(e);
  if (rec.out != nullptr) {
    std::fputs(line.c_str(), rec.out);
    std::fflush(rec.out);
  } else {
    // Events can come before StartRuntime has opened the file. They wait here, and OpenRecording
    // writes them right behind the header.
    rec.early += line;
  }
  ++rec.events;
}

void WriteHeld() {
  for (const Event& e : rec.held) WriteRecorded(e);
  rec.held.clear();
}

// The machine time that the held events reach, which for a jump is its target. `held` must not be
// empty.
std::uint64_t HeldUntil() {
  const Event& e = rec.held.back();
  return e.kind == EventKind::Advance ? e.value : e.ns;
}

// A host moves machine time only while the program waits for a key. Keys and quits that came
// at the same moment in that wait are seen by the program when the wait ends, after the jump,
// so they are written after it; jumps of one wait become one.
void Record(const Event& e) {
  // Say a jump from 10 to 20 and a key at 20 are held, and a jump from 20 to 30 comes. The key is
  // taken out, the held jump becomes 10 to 30, and the key goes back behind it with time 30. The
  // player then makes one jump and hands over the key after it.
  if (e.kind == EventKind::Advance) {
    std::vector<Event> inWait;
    while (!rec.held.empty() && rec.held.back().kind != EventKind::Advance && rec.held.back().ns == e.ns) {
      // Taken from the back and put in at the front, so that the keys keep the order they were
      // pressed in.
      inWait.insert(inWait.begin(), rec.held.back());
      rec.held.pop_back();
    }
    if (!rec.held.empty() && rec.held.back().kind == EventKind::Advance && rec.held.back().value == e.ns) {
      rec.held.back().value = e.value;
    } else {
      // No jump to join, so nothing can change the older events any more and they are written
      // before the new jump.
      WriteHeld();
      rec.held.push_back(e);
    }
    for (Event& k : inWait) {
      k.ns = e.value;
      rec.held.push_back(k);
    }
    return;
  }
  // An event at another time shows that the held ones are final. A lag is written at once, so the
  // held events have to go out before it to keep the lines in order of time.
  if (e.kind == EventKind::Lag || (!rec.held.empty() && HeldUntil() != e.ns)) WriteHeld();
  if (e.kind == EventKind::Lag) {
    WriteRecorded(e);
  } else {
    rec.held.push_back(e);
  }
}

void OpenRecording() {
  for (const std::string& a : rec.start.args) {
    // Feed would refuse a recording with a longer line, so this is tested before a file is made.
    if (ArgLine(a).size() > kMaxLineBytes) {
      std::fprintf(stderr, "vaskaro: a command-line argument is too long for a recording; playing without recording\n");
      rec.active = false;
      return;
    }
  }
  const std::filesystem::path final(rec.path);
  const std::string dir = final.has_parent_path() ? final.parent_path().string() : ".";
  // In the directory of the final name, so that the rename at the end stays within one file system
  // and can replace the file in one step: "runs/a.rec" is written as "runs/.a.rec.new".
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
  // There is no file when the runtime was never started; the lines collected in `early` are then
  // dropped.
  if (rec.out == nullptr) return;
  // The held events were written first, so the count is final. The digests are those of the score
  // file and the frame as they stand at this moment.
  const std::string end = EndLines(machine::MachineTimeNs(), machine::host::ExitStatus(), rec.events,
                                   FileSha(".", kScoreFileName), EndFrameSha256());
  std::fputs(end.c_str(), rec.out);
  // Synced before the rename, so that the final name does not come to stand for a file whose
  // contents have not reached the disk.
  bool ok = std::fflush(rec.out) == 0 && ::fsync(::fileno(rec.out)) == 0;
  // fclose stands first so that the file is closed even after an earlier failure.
  ok = std::fclose(rec.out) == 0 && ok;
  rec.out = nullptr;
  rec.active = false;
  // The rename is tried only for a file that was written whole. Otherwise the temporary file goes
  // and whatever had the final name stays as it was.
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
  // Empty when there is no directory to remove.
  std::string tempDir;
  std::size_t next = 0;           // first event not yet handed over
  std::string divergence;         // the first place the run left the recording
  std::uint64_t samplePeriodNs = 0;
  // Stays kNever without a `frame` callback, so that no deadline is set for pictures.
  std::uint64_t nextSampleNs = machine::host::kNever;
  std::uint64_t nextCheckNs = 0;  // when to look for a stop signal next
  std::uint64_t waitFromNs = 0;   // the latest key wait: from..to
  std::uint64_t waitToNs = 0;
  bool skipRequested = false;     // the rest of the current (or next) key wait is skipped
  // With `quiet` set, StartPlayback puts a copy of standard error here.
  int reportFd = STDERR_FILENO;
  bool closed = false;
};
// The one playback of the process. PreparePlayback fills it and enters a temporary game directory,
// StartPlayback resets the machine and installs the callbacks, and from then on OnDeadline and
// OnWaitForKey hand over the events. The process ends in FinishPlayback, which compares, or in
// StopPlayback, which does not.
Player play;

// Keeps the first place only. The run goes on after it, and FinishPlayback reports it when the run
// ends.
void Diverge(int line, const std::string& what) {
  if (play.divergence.empty()) play.divergence = "line " + std::to_string(line) + ": " + what;
}

// A lag was noted without anything being handed to the machine, so there is nothing to play.
void SkipLags() {
  while (play.next < play.recording.events.size() && play.recording.events[play.next].kind == EventKind::Lag) {
    ++play.next;
  }
}

// The next key, quit or jump, or null when none is left. It moves `play.next` past any lags, so
// that a caller which has dealt with the event only needs to add one.
const Event* Head() {
  SkipLags();
  return play.next < play.recording.events.size() ? &play.recording.events[play.next] : nullptr;
}

void Rearm() {
  // The end time plus one wakes OnDeadline just after the recorded end, so that a program which
  // runs on is stopped there.
  std::uint64_t at = std::min({play.nextSampleNs, play.nextCheckNs, play.recording.endNs + 1});
  const Event* e = Head();
  // A jump sets no deadline: OnWaitForKey carries it out when the program waits for a key.
  if (e != nullptr && e->kind != EventKind::Advance && e->ns < at) at = e->ns;
  machine::host::SetDeadline(at);
}

// Hands over the keys and quits that are due; a jump of time waits for the key wait it was in.
void DeliverDue() {
  const std::uint64_t now = machine::MachineTimeNs();
  for (const Event* e = Head(); e != nullptr && e->kind != EventKind::Advance && e->ns <= now; e = Head()) {
    // Rearm asks for a deadline at the event's own time, so an event that is handed over later
    // shows that the run differs. It is still handed over, and the run goes on.
    if (e->ns != now) {
      Diverge(e->line, "the event of " + std::to_string(e->ns) + " ns reached the machine at " + std::to_string(now) + " ns");
    }
    if (e->kind == EventKind::Key) {
      if (!machine::PushKey(e->character, e->scan)) Diverge(e->line, "the type-ahead buffer was full");
    } else {
      // The machine's own function, not the hook of the same name in this namespace, which would
      // stop the playback.
      machine::host::RequestQuit(e->status);
    }
    ++play.next;
  }
}

// Does not return once a signal has come, as StopPlayback ends the process.
void CheckSignal() {
  if (EndSignalled()) StopPlayback();
}

// The first sample of the playback's grid at or after `ns`.
std::uint64_t SampleAtOrAfter(std::uint64_t ns) {
  if (ns <= kSampleOffsetNs) return kSampleOffsetNs;
  // Rounds up to the next step. With an offset of 5 and a period of 10, ns = 26 gives (21 + 9) /
  // 10 = 3 and so 5 + 30 = 35, while ns = 25 gives 2 and stays at 25.
  const std::uint64_t k = (ns - kSampleOffsetNs + play.samplePeriodNs - 1) / play.samplePeriodNs;
  return kSampleOffsetNs + k * play.samplePeriodNs;
}

// A sample inside the latest key wait that is not shown: the wait is skipped.
bool SkippedSample(std::uint64_t ns) {
  // Both ends lie outside the skipped stretch, so the pictures at the start of a wait and at its
  // end are shown.
  if (ns <= play.waitFromNs || ns >= play.waitToNs) return false;
  // A request skips from the next sample on, while `skipWaits` first lets one second of the wait
  // pass.
  return play.skipRequested || (play.config.skipWaits && ns >= play.waitFromNs + kShownWaitNs);
}

void Sample() {
  const std::uint64_t now = machine::MachineTimeNs();
  // Time can have moved over many samples at once, as after a long key wait. The loop catches up
  // with one picture a period.
  while (play.nextSampleNs <= now) {
    if (SkippedSample(play.nextSampleNs)) {
      // The wait it skips uses up the request. One made outside a wait stays set until a sample
      // falls inside one.
      play.skipRequested = false;
      // The skipped sample lay before the end of the wait, so this moves forward and the loop
      // cannot stand still. `jumped` tells the screen where the pictures go on.
      play.nextSampleNs = SampleAtOrAfter(play.waitToNs);
      if (play.config.screen.jumped != nullptr) play.config.screen.jumped(play.waitToNs);
      continue;
    }
    const std::uint64_t refresh = play.nextSampleNs / machine::kRefreshPeriodNs;
    play.config.screen.frame(ShownPicture(refresh, true), play.nextSampleNs);
    play.nextSampleNs += play.samplePeriodNs;
    // Looked at after each picture, because catching up on one long wait can show a great many of
    // them.
    CheckSignal();
  }
}

[[noreturn]] void FinishPlayback();

void OnDeadline() {
  const std::uint64_t now = machine::MachineTimeNs();
  if (now >= play.nextCheckNs) {
    CheckSignal();
    play.nextCheckNs = now + kSignalCheckNs;
  }
  // Pictures up to this moment are made before the due events are handed over below.
  if (play.config.screen.frame != nullptr) Sample();
  if (now > play.recording.endNs) {
    // The recorded session had ended by now: nothing later can match.
    Diverge(play.recording.endLine, "the program runs on past the recorded end at " + std::to_string(play.recording.endNs) + " ns");
    FinishPlayback();
  }
  DeliverDue();
  // Last, because the steps before it move the times that Rearm chooses from.
  Rearm();
}

void OnWaitForKey() {
  // Goes through the events until there is a key to read or a request to quit. A jump is carried
  // out, an event that is already due is handed over, and one still in the future counts as a
  // divergence, since the recording has no jump that leads to it.
  while (machine::KeysInBuffer() == 0 && !machine::QuitRequested()) {
    const std::uint64_t now = machine::MachineTimeNs();
    const Event* e = Head();
    if (e == nullptr) {
      Diverge(static_cast<int>(play.recording.events.empty() ? 0 : play.recording.events.back().line),
              "the recording has no more events, but the program waits for a key");
      // With nothing left to hand over the wait could not end, so the program is made to quit with
      // the status for used-up input.
      machine::host::RequestQuit(machine::kInputEndedStatus);
      return;
    }
    if (e->kind == EventKind::Advance) {
      // A wait at another time is noted, but the jump still goes to the recorded target, which
      // brings the run back to the recording's times.
      if (e->ns != now) {
        Diverge(e->line, "the program waits for a key at " + std::to_string(now) + " ns, not at " + std::to_string(e->ns));
      }
      const std::uint64_t to = e->value;
      // The event counts as taken, and the bounds of the wait and the deadline are set, before
      // time moves. An OnDeadline that comes during the jump then finds them right, and Sample can
      // tell which pictures lie inside the wait.
      ++play.next;
      play.waitFromNs = now;
      play.waitToNs = to;
      Rearm();
      machine::host::AdvanceTo(to);
    } else if (e->ns > now) {
      Diverge(e->line, "the program waits for a key at " + std::to_string(now) + " ns; the next event is at " +
                           std::to_string(e->ns) + " ns");
      // Goes on to the event all the same, so that the run reaches an end; the divergence is
      // already noted.
      machine::host::AdvanceTo(e->ns);
    } else {
      DeliverDue();
    }
  }
  Rearm();
}

// Closes the screen once; false when what it made is not whole.
bool CloseScreen(bool complete, std::string& problem) {
  const bool wasClosed = play.closed;
  // Set before the callback is called, so that a second call does nothing, even one from inside
  // the callback.
  play.closed = true;
  if (wasClosed || play.config.screen.close == nullptr) return true;
  return play.config.screen.close(complete, problem);
}

// The name is cleared afterwards, so a repeated call does nothing. Errors are ignored, as the
// result of the playback does not depend on the removal.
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

// The score file as the playback left it, for whoever takes its entries (the world board).
// No file is written when the playback saved none.
void CopySavedTable(const std::string& to) {
  std::string bytes;
  const auto path = FindFile(".", kScoreFileName);
  // Returns before the target is opened, so an older file there is left as it was.
  if (!path || !ReadWhole(*path, bytes)) return;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) Report("cannot write the saved table to '" + Printable(to, 200) + "'");
}

void FinishPlayback() {
  // Shows the pictures that are still due up to the end of the run.
  if (play.config.screen.frame != nullptr) Sample();
  const Recording& r = play.recording;
  const int status = machine::host::ExitStatus();
  const std::uint64_t endNs = machine::MachineTimeNs();
  // Taken before RemoveTempDir deletes the directory that holds this score file.
  const std::string scoresSha = FileSha(".", kScoreFileName);
  const std::string frameSha = EndFrameSha256();
  // Only the first difference found is reported: a divergence during the run, then the exit
  // status, the end time, an event left over, the score file and last the frame.
  std::string why = play.divergence;
  if (why.empty() && status != r.endStatus) {
    why = "exit status " + std::to_string(status) + ", recorded " + std::to_string(r.endStatus);
  }
  if (why.empty() && endNs != r.endNs) {
    why = "the program ended at " + std::to_string(endNs) + " ns, recorded " + std::to_string(r.endNs) + " ns";
  }
  // Head moves past lags, so lags at the end of the recording do not count as events left over.
  if (why.empty() && play.next < r.events.size() && Head() != nullptr) {
    why = "line " + std::to_string(Head()->line) + ": the program ended before this event";
  }
  if (why.empty() && scoresSha != r.scoresSha) why = "the score file differs (" + scoresSha.substr(0, 12) + ", recorded " + r.scoresSha.substr(0, 12) + ")";
  if (why.empty() && frameSha != r.frameSha) why = "the last frame differs (" + frameSha.substr(0, 12) + ", recorded " + r.frameSha.substr(0, 12) + ")";
  std::string problem;
  const bool whole = CloseScreen(true, problem);
  // Has to come before RemoveTempDir, since it reads the score file from the playback's directory.
  if (!play.config.savedTablePath.empty()) CopySavedTable(play.config.savedTablePath);
  RemoveTempDir();
  std::fflush(stdout);
  // A failure of the screen's output decides the exit status, even when the replay matched; the
  // message gives both results.
  if (!whole) {
    Report("the replay " + std::string(why.empty() ? "matched" : "did not match") + ", but " + problem);
    std::exit(kOutputFailedStatus);
  }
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

// A program that ends by itself comes through here to FinishPlayback and so to the comparison.
void OnShutdown() { Finish(); }

bool CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  return ReadWhole(from, bytes) && WriteWhole(to, bytes);
}

// Falls back to the path as given when it cannot be made absolute.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

// The data files the recording names, copied into the game directory; each must be the file
// the recording was made with, or the playback cannot match.
bool CopyDataFiles(const Recording& r, const std::string& dataDir, std::string& error) {
  for (const auto& [name, sha] : r.data) {
    if (sha == "missing") continue;  // the session ran without it, and so does the playback
    const auto from = FindFile(dataDir, name);
    if (!from) {
      error = "the data file " + name + " is not in " + Printable(dataDir, 200) + "; nothing was played";
      return false;
    }
    // The copy gets the name used in the recording, whatever the case of the name it was found
    // under.
    if (!CopyFile(*from, play.tempDir + "/" + name)) {
      error = "cannot copy the data file " + Printable(*from, 200) + "; nothing was played";
      return false;
    }
    // The digest is taken from the copy, so the bytes that are checked are the ones the program
    // will read, and a change of the source in the meantime does not matter.
    const std::string found = FileSha(play.tempDir, name);
    if (found != sha) {
      error = "the data file " + Printable(*from, 200) + " is not the one the recording was made with (SHA-256 " +
              found.substr(0, 12) + ", recorded " + sha.substr(0, 12) + "); nothing was played";
      return false;
    }
  }
  return true;
}

}  // namespace

// A file that is absent and one that cannot be read both give "missing", the word the recording
// uses, so that callers can compare the results as plain text.
std::string FileSha(const std::string& dir, std::string_view name) {
  std::string bytes;
  const auto path = FindFile(dir, name);
  if (!path || !ReadWhole(*path, bytes)) return "missing";
  return Sha256Hex(bytes);
}


std::string Printable(std::string_view text, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `max` counts the characters written, not those read, and is tested before each addition. An
    // escape of 4 characters can therefore pass it by up to 3 before the dots: with a `max` of 4,
    // "abcde" gives "abcd...".
    if (out.size() >= max) return out + "...";
    const auto c = static_cast<unsigned char>(text[i]);
    out += (c < 0x20 || c >= 0x7F || c == '\\') ? Hex(c) : std::string(1, static_cast<char>(c));
  }
  return out;
}

// The pixels and then the 256 * 3 bytes of the colour table, so a change of colours alone gives
// another digest. The order is part of every recorded value and has to stay.
std::string EndFrameSha256() {
  Sha256 h;
  h.Update(machine::Frame(), machine::kFrameSize);
  h.Update(machine::DacTable(), 768);
  return h.HexDigest();
}

// Allows no space, '#' or backslash, so a token can be written into its line without escapes and
// comes back as one field.
bool IsSessionToken(std::string_view text) {
  if (text.size() < 16 || text.size() > 128) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
  }
  return true;
}

bool ParseTimeOfDay(const std::string& text, std::uint32_t& hundredths) {
  unsigned h = 0, m = 0, s = 0, c = 0;
  char tail = 0;
  // The last conversion catches any character after the time: "12:00:00.00x" fills five values
  // instead of four and is refused.
  if (std::sscanf(text.c_str(), "%2u:%2u:%2u.%2u%c", &h, &m, &s, &c, &tail) != 4) return false;
  if (h > 23 || m > 59 || s > 59 || c > 99) return false;
  // "01:02:03.04" gives ((1 * 60 + 2) * 60 + 3) * 100 + 4 = 372304. On failure `hundredths` is
  // left as it was.
  hundredths = ((h * 60 + m) * 60 + s) * 100 + c;
  return true;
}

// ---- Parsing -------------------------------------------------------------------------------

bool ParseRecording(std::string_view text, Recording& r, std::string& error) {
  // Cleared first, so nothing of an earlier recording remains. After a failure `r` holds what was
  // read before the faulty line and should not be played.
  r = Recording{};
  Reader rd;
  rd.r = &r;
  const bool ok = Feed(rd, text) && EndOfRecording(rd);
  error = rd.error;
  return ok;
}

bool ReadRecordingFile(const std::string& path, Recording& r, std::string& error) {
  r = Recording{};
  const int fd = OpenInputFile(path, error);
  if (fd < 0) {
    error = "cannot read the recording: " + error;
    return false;
  }
  Reader rd;
  rd.r = &r;
  char chunk[65536];
  bool ok = true;
  while (ok) {
    // Each piece goes to Feed at once, so the file's text is not held whole, and an endless pipe
    // is refused as soon as it passes a limit.
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read broken off by a signal is tried again, unless it was one that ends the run. That one
    // falls through to the error below, so waiting for a silent pipe can be ended.
    if (n < 0 && errno == EINTR && !EndSignalled()) continue;
    if (n < 0) {
      rd.error = std::string("cannot read the recording: ") + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      ok = EndOfRecording(rd);
      break;
    } else {
      ok = Feed(rd, std::string_view(chunk, static_cast<std::size_t>(n)));
    }
  }
  ::close(fd);
  error = rd.error;
  return ok;
}

// Uses the same functions as the recorder, with the count of the end line taken from the list of
// events.
std::string FormatRecording(const Recording& r) {
  std::string text = HeaderText(r);
  for (const Event& e : r.events) text += EventLine(e);
  text += EndLines(r.endNs, r.endStatus, r.events.size(), r.scoresSha, r.frameSha);
  return text;
}

std::uint64_t ShownNs(const Recording& r, std::uint64_t fromNs, std::uint64_t toNs, bool skipWaits) {
  // Nothing is shown after the recorded end, so a range that reaches past it is cut there; an
  // empty range gives 0.
  toNs = std::min(toNs, r.endNs);
  if (toNs <= fromNs) return 0;
  std::uint64_t shown = toNs - fromNs;
  if (!skipWaits) return shown;
  for (const Event& e : r.events) {
    if (e.kind != EventKind::Advance) continue;
    // The part of the wait that is left out, cut to the range asked for. A wait from 10 s to 15 s
    // loses 11 s to 15 s, so 4 s come off. Recorded waits do not overlap, as the reader checks, so
    // nothing comes off twice.
    const std::uint64_t a = std::max(e.ns + kShownWaitNs, fromNs), b = std::min(e.value, toNs);
    if (b > a) shown -= b - a;
  }
  return shown;
}

// ---- Hooks ---------------------------------------------------------------------------------

bool PushKey(std::uint8_t character, std::uint8_t scan) {
  if (play.playing) {
    // The playback's controls: the screen decides what they do; nothing reaches the machine.
    return false;
  }
  // A key that the machine did not take is not recorded, since the program will not see it either.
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
  // StopPlayback ends the process, so nothing below runs during a playback.
  if (play.playing) StopPlayback();
  const int now = machine::host::QuitStatus();
  // A negative status stands for no request so far. After that, only a first status other than 0
  // in place of a 0 is noted.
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
  // During a playback the player moves time itself, through machine::host, so a jump that comes by
  // this way is dropped.
  if (play.playing) return;
  // A jump to the present or the past is not recorded; ReadAdvance would refuse such a line.
  if (rec.active && ns > machine::MachineTimeNs()) {
    Event e;
    e.kind = EventKind::Advance;
    // Noted before time moves, because the event needs the moment at which the jump began.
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
  // FinishPlayback ends the process, so the recorder is not reached after a playback.
  if (play.playing) FinishPlayback();
  if (rec.active) FinishRecording();
}

void StartRuntime(int argc, char** argv) {
  // The program sees the arguments of the recorded session instead of those it was really started
  // with.
  if (play.playing) {
    machine::SetCommandLine(play.recording.args);
    return;
  }
  machine::StartRuntime(argc, argv);
  if (rec.active) {
    for (int i = 1; i <= machine::ParamCount(); ++i) rec.start.args.emplace_back(machine::ParamStr(i));
    // The arguments have to be complete here, as this writes them into the header.
    OpenRecording();
  }
}

// ---- Recording -----------------------------------------------------------------------------

void StartRecordingFromEnvironment() {
  const char* path = std::getenv("VASKARO_RECORD");
  // A playback wins when both are asked for.
  if (path == nullptr || *path == '\0' || std::getenv("VASKARO_REPLAY") != nullptr) return;
  StartRecording(path);
}

// Has to be called before the program changes its files: the score file and the digests noted here
// are the state from which a playback will start. The file itself is not opened yet, so a bad path
// shows up only in OpenRecording.
void StartRecording(const std::string& path) {
  rec = Recorder{};
  rec.active = true;
  rec.path = path;
  if (const auto scores = FindFile(".", kScoreFileName)) {
    rec.start.scoresFound = ReadWhole(*scores, rec.start.scores);
  }
  for (std::string_view name : kDataFileNames) rec.start.data.emplace_back(std::string(name), FileSha(".", name));
  if (const char* session = std::getenv("VASKARO_SESSION"); session != nullptr && *session != '\0') {
    if (IsSessionToken(session)) {
      rec.start.session = session;
    } else {
      std::fprintf(stderr, "vaskaro: VASKARO_SESSION is not a board session's token; recording without it\n");
    }
  }
}

// ---- Playback ------------------------------------------------------------------------------

bool PreparePlayback(const PlaybackConfig& config, std::string& error) {
  // From here on a stop signal ends the playback the clean way (see CheckSignal).
  InstallEndSignals();
  const std::string shownPath = Printable(config.recordingPath, 200);
  Recording r;
  // The whole recording is read and checked before a directory is made, so a bad one leaves
  // nothing behind.
  if (!ReadRecordingFile(config.recordingPath, r, error)) {
    error = shownPath + ": " + error + "; nothing was played";
    return false;
  }
  if (const char* pc = std::getenv("VASKARO_PC"); pc != nullptr && *pc != '\0' && machine::CostsOf(r.machine.pc).name != pc) {
    std::fprintf(stderr, "vaskaro: the recording was made on the PC preset %s and plays on it; VASKARO_PC is for new sessions\n",
                 std::string(machine::CostsOf(r.machine.pc).name).c_str());
  }
  const std::string dataDir = config.dataDir.empty() ? "." : config.dataDir;
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR counts only when it is absolute: the name is needed again after the chdir below, where
  // a relative one would lead elsewhere.
  std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/vaskaro-replay-XXXXXX";
  // Replaces the X's in place, so `pattern` then holds the name of the new directory.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a temporary game directory";
    return false;
  }
  // Clears what an earlier playback left, a screen set by SetScreen included. From here on
  // `tempDir` is known, and each failure below removes it.
  play = Player{};
  play.config = config;
  play.tempDir = pattern;
  if (!CopyDataFiles(r, dataDir, error)) {
    RemoveTempDir();
    error = shownPath + ": " + error;
    return false;
  }
  // Without a recorded score file none is written, so the program starts without one, as the
  // session did.
  if (r.scoresFound && !WriteWhole(play.tempDir + "/" + std::string(kScoreFileName), r.scores)) {
    RemoveTempDir();
    error = "cannot write the score file into the temporary game directory";
    return false;
  }
  // The score file is looked for in "." at the end of the run, so the program has to run in the
  // directory of the copies. This also keeps its writes there away from the score file in the
  // directory the user started from.
  if (::chdir(play.tempDir.c_str()) != 0) {
    RemoveTempDir();
    error = "cannot enter the temporary game directory";
    return false;
  }
  play.recording = std::move(r);
  return true;
}

// For a caller that has prepared a playback and will not start it. The working directory is not
// changed back.
void AbandonPlayback() { RemoveTempDir(); }

// Belongs between PreparePlayback, which overwrites the screen, and StartPlayback, which decides
// from it whether pictures are sampled at all.
void SetScreen(const Screen& screen) { play.config.screen = screen; }

void StartPlayback() {
  machine::ResetMachine(play.recording.machine);
  play.next = 0;
  play.divergence.clear();
  play.closed = false;
  // The period counts screen refreshes, and anything below 1 is taken as 1, which also keeps
  // SampleAtOrAfter from dividing by zero.
  play.samplePeriodNs = machine::kRefreshPeriodNs * static_cast<std::uint64_t>(play.config.period < 1 ? 1 : play.config.period);
  play.nextSampleNs = play.config.screen.frame != nullptr ? kSampleOffsetNs : machine::host::kNever;
  play.nextCheckNs = kSignalCheckNs;
  play.waitFromNs = play.waitToNs = 0;
  play.skipRequested = false;
  if (play.config.quiet) {
    // Flushed first, so that text already in the buffer still reaches the real standard output.
    std::fflush(stdout);
    play.reportFd = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  // No callback for a key being read: the player follows machine time and key waits, not the
  // program's reads.
  machine::host::Install({OnDeadline, OnWaitForKey, nullptr, OnModeChanged, OnShutdown});
  play.playing = true;
  CheckSignal();
  // Events of the very first moment are handed over before the program runs, without waiting for a
  // deadline.
  DeliverDue();
  Rearm();
}

const Recording& PlaybackRecording() { return play.recording; }

// Leaves out pictures, not machine time, so the run and its comparison stay the same.
// SkippedSample looks at the flag and Sample clears it.
void SkipWait() { play.skipRequested = true; }

// The screen is closed as incomplete and the temporary directory removed before the process ends.
// The status differs from that of a mismatch, because nothing was compared.
void StopPlayback() {
  std::string ignored;
  CloseScreen(false, ignored);
  RemoveTempDir();
  std::fflush(stdout);
  Report("replay stopped at " + SecondsText(machine::MachineTimeNs()) + " of " + SecondsText(play.recording.endNs) +
         "; nothing was compared");
  std::exit(kStoppedStatus);
}

bool StartPlaybackFromEnvironment(const Screen& screen) {
  const char* path = std::getenv("VASKARO_REPLAY");
  // False tells the host that no playback is wanted. A recording that cannot be played ends the
  // process below instead, so it does not turn into an ordinary game.
  if (path == nullptr) return false;
  PlaybackConfig config;
  config.recordingPath = Absolute(path);
  if (const char* data = std::getenv("VASKARO_DATA_DIR")) config.dataDir = Absolute(data);
  config.screen = screen;
  // Without a `frame` callback there is no screen to show, and the program's standard output is
  // silenced too.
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

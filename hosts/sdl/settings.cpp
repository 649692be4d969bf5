/*
 * Turns text from the settings file, the environment and the command line into ViewSettings, and
 * writes settings back as text for help and for a first settings file. A setting is known by its
 * position in SettingTable: IndexOf finds it from a key, Apply checks and stores a value there,
 * SettingValue prints it, and the origins vector uses the same position. The remembered window has
 * its own small text format with a writer and a strict reader, and FitWindowInto fits a window
 * rectangle to a usable area. Reading is apart from parsing: ReadHostFile hands back bytes, while
 * LoadSettings and ParseWindowState take text. Problems come back as strings or results and
 * nothing is printed here.
 */
#include "hosts/sdl/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hosts::sdl {
namespace {

// Apply also refuses texts longer than two characters, so a limit of 100 or more would need that
// length check changed as well.
constexpr int kMaxWindowScale = 16;

// These are positions in SettingTable and must follow its order exactly: kDraw is 5 because "draw"
// is the sixth row. A row added or moved there without the same change here would make Apply and
// SettingValue work on a different setting from the one named.
enum Index : std::size_t {
  kScale, kFullscreen, kAspect, kVsync, kPixelPerfect, kDraw, kFocusPause, kShotAsShown, kDebug, kPc, kFps,
  kTextScreen, kBoard, kCount
};

// Also strips '\r', so a file with CRLF line ends reads like one with LF. The early return for an
// all-blank text is needed because substr would throw if given npos as its start.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The text before a comment: a '#' at the start or after a blank starts one.
std::string_view BeforeComment(std::string_view line) {
  // A '#' inside a word is kept, so an address with a fragment survives: "a#b" stays whole, while
  // "a #b" is cut to "a " and its blank is left for Trim.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
  }
  return line;
}

// The one rule for a yes or no, in the file, the environment and the window state alike:
// 1 for a yes, 0 for a no, -1 for anything else.
int ParseFlag(std::string_view v) {
  // The comparison is exact, so "Yes" and an empty text both give -1.
  if (v == "1" || v == "yes" || v == "on" || v == "true") return 1;
  if (v == "0" || v == "no" || v == "off" || v == "false") return 0;
  return -1;
}

// The pointer leads into `s` and lives only as long as it does. Null marks a setting that is not a
// plain yes or no, which Apply and SettingValue must handle in branches of their own.
bool* FlagOf(ViewSettings& s, std::size_t index) {
  switch (index) {
    case kFullscreen: return &s.fullscreen;
    case kAspect: return &s.aspect;
    case kVsync: return &s.vsync;
    case kPixelPerfect: return &s.pixelPerfect;
    case kFocusPause: return &s.focusPause;
    case kShotAsShown: return &s.screenshotAsShown;
    case kDebug: return &s.debug;
    case kFps: return &s.frameTime;
    default: return nullptr;
  }
}

// Sets setting `index` from its text; false, with the reason in `why`, when the text is not
// one of its values.
bool Apply(ViewSettings& s, std::size_t index, std::string_view value, std::string& why) {
  if (index == kScale) {
    if (value == "auto") {
      // 0 stands for auto; SettingValue turns it back into the word.
      s.windowScale = 0;
      return true;
    }
    int n = 0;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
    // from_chars stops at the first character it can't use, so the end pointer must be checked to
    // refuse "4x". The length check refuses padded numbers: "07" gives 7, but "007" is turned
    // down. Empty and overflowing texts fail through `ec`.
    if (r.ec != std::errc{} || r.ptr != value.data() + value.size() || value.size() > 2 || n < 1 ||
        n > kMaxWindowScale) {
      why = "is not auto or a whole number 1.." + std::to_string(kMaxWindowScale);
      return false;
    }
    s.windowScale = n;
    return true;
  }
  // rfind with position 0 is a prefix test, so the scheme must open the value, in lower case.
  if (index == kBoard) {
    // Off when empty; otherwise an address the launcher passes on as one argument.
    if (!value.empty() && ((value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) ||
                           value.find_first_of(" \t\"'\\") != std::string_view::npos)) {
      why = "is not an http:// or https:// address";
      return false;
    }
    // `value` only views the caller's text, so the setting keeps its own copy.
    s.board = std::string(value);
    return true;
  }
  if (index == kDraw) {
    if (value == "gpu") {
      s.drawing = Drawing::kGpu;
    } else if (value == "cpu") {
      s.drawing = Drawing::kCpu;
    } else if (value == "auto") {
      s.drawing = Drawing::kAuto;
    } else {
      why = "is not auto, gpu or cpu";
      return false;
    }
    return true;
  }
  if (index == kPc) {
    if (!machine::PcFromName(value, s.pc)) {
      why = "is not a PC preset (" + std::string(machine::PcNames()) + ")";
      return false;
    }
    return true;
  }
  if (index == kTextScreen) {
    if (value != "auto" && value != "window") {
      why = "is not auto or window";
      return false;
    }
    s.textInWindow = value == "window";
    return true;
  }
  // What gets this far must be a yes-or-no setting, because the pointer from FlagOf is
  // dereferenced unchecked. A new setting of another kind needs its branch above, and a new flag
  // needs its case in FlagOf.
  const int flag = ParseFlag(value);
  if (flag < 0) {
    why = "is not 0 or 1 (or no/yes, off/on, false/true)";
    return false;
  }
  *FlagOf(s, index) = flag == 1;
  return true;
}

// Only absolute paths count: an XDG variable that is unset, empty or relative falls through to
// HOME, and without an absolute HOME either the result is empty, which the path functions pass on.
std::string BaseDir(const Environment& env, const char* xdgName, const char* homeRelative) {
  const char* xdg = env(xdgName);
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = env("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/" + homeRelative;
  return {};
}

// Writes WxH+X+Y. A negative offset brings its own minus sign, so only the others get a '+': x
// -20, y 35, 640 by 480 gives "640x480-20+35".
std::string RectText(const Rect& r) {
  return std::to_string(r.w) + "x" + std::to_string(r.h) + (r.x < 0 ? "" : "+") + std::to_string(r.x) +
         (r.y < 0 ? "" : "+") + std::to_string(r.y);
}

// Reads what RectText writes. In "640x480-20+35" the 'x' is consumed before 480, the '-' is left
// for from_chars to give -20, and the '+' is skipped because from_chars takes no plus sign. `r` is
// filled before the last check, so its content counts only when the result is true.
bool ParseRect(std::string_view t, Rect& r) {
  int v[4];
  const char* p = t.data();
  const char* end = t.data() + t.size();
  for (int i = 0; i < 4; ++i) {
    if (i == 1 && (p == end || *p++ != 'x')) return false;
    if (i >= 2 && (p == end || (*p != '+' && *p != '-'))) return false;
    if (i >= 2 && *p == '+') ++p;
    const auto res = std::from_chars(p, end, v[i]);
    if (res.ec != std::errc{}) return false;
    p = res.ptr;
  }
  // The text has the size first, but Rect takes the place first.
  r = {v[2], v[3], v[0], v[1]};
  return p == end && r.w > 0 && r.h > 0;
}

// An unknown key gives the table's size, one past the last setting; callers must test for that
// before they pass the index to Apply.
std::size_t IndexOf(std::string_view key) {
  const auto& table = SettingTable();
  const auto it = std::find_if(table.begin(), table.end(), [&](const SettingInfo& s) { return s.key == key; });
  return static_cast<std::size_t>(it - table.begin());
}

}  // namespace

// The lookup hands out the environment's own storage, which a later change to the environment may
// invalidate, so what is to be kept must be copied, as BaseDir and Apply do.
Environment ProcessEnvironment() {
  return [](const char* name) { return static_cast<const char*>(std::getenv(name)); };
}

// The table is built on the first call and lives to the end of the program, so references to it
// stay valid. Row order must match Index.
const std::vector<SettingInfo>& SettingTable() {
  static const std::vector<SettingInfo> table = {
      {"scale", "VASKARO_SCALE", "auto or 1..16", "window size N x (320 x 240); auto is the largest that fits"},
      {"fullscreen", "VASKARO_FULLSCREEN", "0 or 1", "start in desktop fullscreen"},
      {"aspect", "VASKARO_ASPECT", "0 or 1", "the 4:3 picture of a monitor; 0 gives square pixels (16:10)"},
      {"vsync", "VASKARO_VSYNC", "0 or 1", "wait for the display's refresh when presenting"},
      {"pixel_perfect", "VASKARO_PIXEL_PERFECT", "0 or 1", "whole-number scales only"},
      {"draw", "VASKARO_DRAW", "auto, gpu or cpu", "who scales the picture to the window"},
      {"focus_pause", "VASKARO_FOCUS_PAUSE", "0 or 1", "stop the game's clock while the window has no focus"},
      {"screenshot_as_shown", "VASKARO_SCREENSHOT_AS_SHOWN", "0 or 1",
       "F12 also saves the picture as shown (4:3), as vaskaro-NNNN-shown.png"},
      {"debug", "VASKARO_DEBUG", "0 or 1", "show SDL's own messages"},
      {"pc", "VASKARO_PC", "386sx-16, 386dx-33, 486dx2-66, pentium-90 or unlimited",
       "the PC the game runs as fast as: the worm slows as it grows, a lot on a 386SX"},
      {"fps", "VASKARO_FPS", "0 or 1", "frames a second and the last frame's machine time in the title"},
      {"text_screen", "VASKARO_TEXT_SCREEN", "auto or window",
       "where the game's text screen shows: auto, on the terminal it was started from, else in the window"},
      {"board", "VASKARO_BOARD", "an http:// or https:// address, or nothing (off)",
       "the world TOP 100: the launcher plays each session for it and sends it every TOP 10 entry"},
  };
  return table;
}

// Makes one pass per layer, weakest first, each writing over the same view through Apply. A
// refused value leaves the origin as it was, so `origins` names the last layer whose value was
// accepted.
LoadedSettings LoadSettings(std::string_view fileText, std::string_view fileName, const Environment& env,
                            std::string& warnings, const CommandLineSettings& commandLine) {
  const auto& table = SettingTable();
  LoadedSettings out;
  out.origins.assign(table.size(), Origin::kDefault);
  std::string why;
  std::size_t start = 0;
  // The line number advances in the loop header, so blank and skipped lines count too and warnings
  // match what an editor shows.
  for (int lineNo = 1; start < fileText.size(); ++lineNo) {
    std::size_t end = fileText.find('\n', start);
    if (end == std::string_view::npos) end = fileText.size();
    const std::string_view line = Trim(BeforeComment(fileText.substr(start, end - start)));
    // After a last line without a newline this is one past the end, which ends the loop.
    start = end + 1;
    if (line.empty()) continue;
    const std::string where = std::string(fileName) + " line " + std::to_string(lineNo) + ": ";
    // Only the first '=' divides the line, so a value may contain more of them.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      warnings += where + "'" + std::string(line) + "' is not 'key = value'; ignored\n";
      continue;
    }
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    const std::size_t index = IndexOf(key);
    if (index == table.size()) {
      warnings += where + "unknown setting '" + std::string(key) + "'; ignored\n";
      continue;
    }
    if (Apply(out.view, index, value, why)) {
      out.origins[index] = Origin::kFile;
    } else {
      warnings += where + std::string(key) + " = '" + std::string(value) + "' " + why + "; ignored\n";
    }
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string variable(table[i].variable);
    const char* value = env(variable.c_str());
    // An empty variable counts as unset and leaves the earlier value standing; in the file and on
    // the command line an empty value does reach Apply.
    if (value == nullptr || *value == '\0') continue;
    if (Apply(out.view, i, value, why)) {
      out.origins[i] = Origin::kEnvironment;
    } else {
      warnings += variable + "='" + value + "' " + why + "; ignored\n";
    }
  }
  for (const auto& [key, value] : commandLine) {
    const std::size_t index = IndexOf(key);
    if (index < table.size() && Apply(out.view, index, value, why)) {
      out.origins[index] = Origin::kCommandLine;
    } else {
      // Apply has not run for an unknown key, so `why` could still hold the reason of an earlier
      // refusal.
      if (index == table.size()) why = "is no setting";
      warnings += "command line: " + key + " = '" + value + "' " + why + "; ignored\n";
    }
  }
  return out;
}

bool CheckSettingValue(std::string_view key, std::string_view value, std::string& why) {
  const std::size_t index = IndexOf(key);
  if (index == SettingTable().size()) {
    why = "is no setting";
    return false;
  }
  // Trying the value on a throwaway object gives exactly the rules LoadSettings applies, without
  // changing any setting.
  ViewSettings scratch;
  return Apply(scratch, index, value, why);
}

// `text` is filled only on kRead and `problem` only on kRefused; both are cleared first, so
// nothing from an earlier call remains.
FileRead ReadHostFile(const std::string& path, std::size_t limit, std::string& text, std::string& problem) {
  text.clear();
  problem.clear();
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before its type can be
  // checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the lstat below may overwrite errno.
    const int error = errno;
    struct stat link {};
    // open follows links, so it reports ENOENT for a dangling link too. lstat looks at the link
    // itself: if that succeeds the name exists and the file is refused rather than taken as
    // missing.
    if (error == ENOENT && ::lstat(path.c_str(), &link) != 0) return FileRead::kMissing;
    problem = path + (error == ENOENT ? " is a link to nothing" : ": " + std::string(std::strerror(error)));
    return FileRead::kRefused;
  }
  struct stat st {};
  // The check is on the open descriptor, not the path, so it describes the very file that will be
  // read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem = path + (S_ISDIR(st.st_mode)    ? " is a directory, not a file"
                      : S_ISFIFO(st.st_mode) ? " is a FIFO, not a file"
                      : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? " is a device, not a file"
                                                                    : " is not a regular file");
    ::close(fd);
    return FileRead::kRefused;
  }
  // One byte more than allowed tells a file of exactly `limit` bytes from a larger one without
  // trusting a size reported beforehand: with a limit of 1024, getting 1025 bytes means too large.
  std::string bytes(limit + 1, '\0');
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so it is repeated until the buffer is full or 0
  // marks the end; a call interrupted by a signal is simply tried again.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which could change errno.
      problem = path + ": " + std::strerror(errno);
      ::close(fd);
      return FileRead::kRefused;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > limit) {
    problem = path + " is larger than " + std::to_string(limit / 1024) + " KiB";
    return FileRead::kRefused;
  }
  bytes.resize(got);
  text = std::move(bytes);
  return FileRead::kRead;
}

ViewSettings ReadViewSettings(std::string& warnings) {
  // With no file text and no command line, only the environment is laid over the defaults.
  return LoadSettings({}, {}, ProcessEnvironment(), warnings).view;
}

std::string SettingValue(const ViewSettings& s, std::size_t index) {
  if (index == kScale) return s.windowScale == 0 ? "auto" : std::to_string(s.windowScale);
  if (index == kDraw) return s.drawing == Drawing::kGpu ? "gpu" : s.drawing == Drawing::kCpu ? "cpu" : "auto";
  if (index == kPc) return std::string(machine::CostsOf(s.pc).name);
  if (index == kTextScreen) return s.textInWindow ? "window" : "auto";
  if (index == kBoard) return s.board;
  // FlagOf needs a modifiable object, so the flag is looked up in a copy.
  ViewSettings copy = s;
  const bool* flag = FlagOf(copy, index);
  return flag != nullptr && *flag ? "1" : "0";
}

std::string SettingsFileTemplate() {
  std::string text =
      "# Vaskaro's window settings: one 'key = value' a line. A '#' at the start of a line or\n"
      "# after a blank starts a comment. A yes or no is 0 or 1 (or no/yes, off/on, false/true).\n"
      "# The environment variable of a setting (shown in brackets) overrides this file, and the\n"
      "# command line (vaskaro --help) overrides both.\n"
      "# Every setting is commented out with its default value.\n";
  // The values shown come from a default-constructed ViewSettings, so the template follows the
  // defaults in the struct without a second list to maintain.
  const ViewSettings defaults;
  const auto& table = SettingTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    text += "\n# " + std::string(table[i].meaning) + ": " + std::string(table[i].values) + " (" +
            std::string(table[i].variable) + ")\n";
    // Taking away the leading "# " leaves a line that LoadSettings can read.
    text += "# " + std::string(table[i].key) + " = " + SettingValue(defaults, i) + "\n";
  }
  return text;
}

std::string SettingsFilePath(const Environment& env) {
  const std::string base = BaseDir(env, "XDG_CONFIG_HOME", ".config");
  return base.empty() ? base : base + "/vaskaro/vaskaro.conf";
}

std::string WindowStatePath(const Environment& env) {
  const std::string base = BaseDir(env, "XDG_STATE_HOME", ".local/state");
  return base.empty() ? base : base + "/vaskaro/window";
}

namespace {

// The words of `meaning`, then `values` kept whole, in lines of at most `width` columns, each
// after `indent`.
std::string Wrapped(std::string_view meaning, std::string_view values, std::string_view indent, std::size_t width) {
  // These views point into `meaning`, `last` and `values`, all of which outlive the loop that
  // joins them.
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start < meaning.size();) {
    std::size_t end = meaning.find(' ', start);
    if (end == std::string_view::npos) end = meaning.size();
    words.push_back(meaning.substr(start, end - start));
    start = end + 1;
  }
  // The semicolon is attached to the last word, so it can't be wrapped onto a line alone: "wait
  // for it" with "0 or 1" reads "wait for it; 0 or 1".
  const std::string last = std::string(words.empty() ? "" : words.back()) + ";";
  if (!words.empty()) words.back() = last;
  words.push_back(values);
  std::string out;
  std::string line(indent);
  for (const std::string_view word : words) {
    // `width` includes the indent: 80 with an indent of 6 leaves 74 columns. The first test keeps
    // a word that is too long from leaving an empty line before it; such a word overruns on its
    // own line.
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
  }
  return out + line + "\n";
}

}  // namespace

std::string SettingsHelp(const LoadedSettings& settings, std::string_view settingsPath, std::string_view statePath) {
  const auto& table = SettingTable();
  std::string text =
      "Settings, each from the first that gives it: the command line, the environment\n"
      "variable, the settings file, the remembered window (size and fullscreen), the\n"
      "default. A yes or no is 0 or 1, or no/yes, off/on, false/true.\n";
  char line[256];
  std::snprintf(line, sizeof line, "  %-28s %-20s %-10s %s\n", "variable", "settings-file key", "value", "from");
  text += line;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // A shorter `origins`, such as that of a default-made LoadedSettings, counts as all defaults.
    const Origin o = i < settings.origins.size() ? settings.origins[i] : Origin::kDefault;
    const char* from = o == Origin::kFile          ? "settings file"
                       : o == Origin::kEnvironment ? "environment"
                       : o == Origin::kCommandLine ? "command line"
                                                   : "default";
    // %s needs terminated text, which a string_view doesn't promise, hence the temporary strings;
    // they last until snprintf returns. The column widths are minimums, so longer texts push the
    // rest to the right.
    std::snprintf(line, sizeof line, "  %-28s %-20s %-10s %s\n", std::string(table[i].variable).c_str(),
                  std::string(table[i].key).c_str(), SettingValue(settings.view, i).c_str(), from);
    text += line;
    text += Wrapped(table[i].meaning, table[i].values, "      ", 80);
  }
  text += "\nSettings file:   " + (settingsPath.empty() ? std::string("(none: HOME is not set)") : std::string(settingsPath)) + "\n";
  text += "Window state:    " + (statePath.empty() ? std::string("(none: HOME is not set)") : std::string(statePath)) + "\n";
  return text;
}

std::string FormatWindowState(const WindowState& s) {
  return "display " + std::to_string(s.display) + " " + RectText(s.displayBounds) + "\nwindow " + RectText(s.window) +
         "\nfullscreen " + (s.fullscreen ? "1" : "0") + "\n";
}

// Works on a local state and copies it out only at the end, so on false the caller's `state` is
// untouched. Lines may come in any order and blank ones are skipped, but an unknown key refuses
// the whole text.
bool ParseWindowState(std::string_view text, WindowState& state) {
  WindowState s;
  int seen = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    const std::size_t blank = line.find(' ');
    const std::string_view key = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view{} : Trim(line.substr(blank));
    if (key == "display") {
      const std::size_t b = rest.find(' ');
      if (b == std::string_view::npos) return false;
      const auto r = std::from_chars(rest.data(), rest.data() + b, s.display);
      // The number must fill the whole word before the blank, so "1a" is refused, as is a negative
      // display.
      if (r.ec != std::errc{} || r.ptr != rest.data() + b || s.display < 0) return false;
      if (!ParseRect(Trim(rest.substr(b)), s.displayBounds)) return false;
      seen |= 1;
    } else if (key == "window") {
      if (!ParseRect(rest, s.window)) return false;
      seen |= 2;
    } else if (key == "fullscreen") {
      const int flag = ParseFlag(rest);
      if (flag < 0) return false;
      s.fullscreen = flag == 1;
      seen |= 4;
    } else if (!key.empty()) {
      return false;
    }
  }
  // Each kind of line sets its own bit, 1, 2 and 4, so 7 means all three were there. A repeated
  // line sets the same bit again and its later value stands.
  if (seen != 7) return false;
  state = s;
  return true;
}

Rect FitWindowInto(const Rect& window, const Borders& b, const Rect& usable) {
  Rect r = window;
  // The room is what the borders leave of the usable area, held to at least 1 so the divisions and
  // sizes below stay positive.
  const int roomW = std::max(1, usable.w - b.left - b.right);
  const int roomH = std::max(1, usable.h - b.top - b.bottom);
  if (r.w > roomW || r.h > roomH) {
    // Shrink keeping the shape: the larger of the two reductions.
    if (static_cast<long>(r.w) * roomH > static_cast<long>(r.h) * roomW) {
      // The cross-multiplication compares w/roomW with h/roomH without fractions. For 1280x960 in
      // a room of 1000x900, 1152000 exceeds 960000, so width decides: the height becomes 960 *
      // 1000 / 1280 = 750 and the width 1000. The height must be computed first, while r.w still
      // has its old value.
      r.h = std::max(1, static_cast<int>(static_cast<long>(r.h) * roomW / r.w));
      r.w = roomW;
    } else {
      r.w = std::max(1, static_cast<int>(static_cast<long>(r.w) * roomH / r.h));
      r.h = roomH;
    }
  }
  // Placing comes after shrinking because the right and bottom limits depend on the final size. A
  // window already inside keeps its place; otherwise it moves just far enough for its borders to
  // fit too.
  r.x = std::clamp(r.x, usable.x + b.left, usable.x + usable.w - b.right - r.w);
  r.y = std::clamp(r.y, usable.y + b.top, usable.y + usable.h - b.bottom - r.h);
  return r;
}

}  // namespace hosts::sdl

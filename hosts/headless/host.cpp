// The headless host: machine time is virtual and never waits for the wall clock; keys come
// from a script; at every blocking key wait in mode 13h the frame can be dumped.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "machine/clock.h"
#include "machine/cp437.h"
#include "hosts/headless/host.h"
#include "machine/host.h"
#include "machine/keyboard.h"
#include "hosts/input_file.h"
#include "hosts/keymap.h"
#include "hosts/png.h"
#include "hosts/replay.h"
#include "hosts/terminal.h"
#include "machine/runtime.h"
#include "machine/vga.h"

namespace hosts::headless {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;
constexpr std::size_t kMaxScriptBytes = 4u << 20;  // a key script larger than this is refused
// The waits of a script add up to no more than a recording may hold, so that every scripted
// run can be recorded and played back.
constexpr std::uint64_t kMaxScriptWaitMs = replay::kMaxMachineNs / kNsPerMs;

std::vector<ScriptedKey> script;  // the key script
std::size_t nextKey = 0;          // first key not yet pressed
int unread = 0;                   // pressed keys the program has not read yet
std::uint64_t anchorNs = 0;       // the next key's wait counts from here (valid when unread == 0)
std::string dumpDir;              // where frames are dumped; empty for none
int dumps = 0;                    // frames dumped so far

void Rearm() {
  if (unread == 0 && nextKey < script.size()) {
    machine::host::SetDeadline(anchorNs + script[nextKey].waitMs * kNsPerMs);
  } else {
    machine::host::SetDeadline(machine::host::kNever);
  }
}

// Presses the next key and every key that follows it without a wait.
void PressDueKeys() {
  if (unread != 0 || nextKey >= script.size()) return;
  do {
    const ScriptedKey& k = script[nextKey++];
    if (replay::PushKey(k.character, k.scan)) ++unread;
  } while (nextKey < script.size() && script[nextKey].waitMs == 0);
  if (unread == 0) anchorNs = machine::MachineTimeNs();  // all were dropped
}

// A safe-end signal ends the run the way a closed window does.
void CheckSignal() {
  if (EndSignalled() && !machine::QuitRequested()) replay::RequestQuit(0);
}

void OnDeadline() {
  CheckSignal();
  if (unread == 0 && nextKey < script.size() &&
      machine::MachineTimeNs() >= anchorNs + script[nextKey].waitMs * kNsPerMs) {
    PressDueKeys();
  }
  Rearm();
}

void OnKeyRead() {
  if (unread > 0 && --unread == 0) anchorNs = machine::MachineTimeNs();
  Rearm();
}

void Dump() {
  ++dumps;
  char stem[16];
  std::snprintf(stem, sizeof stem, "/%04d", dumps);
  const std::string base = dumpDir + stem;
  std::ofstream(base + ".frame", std::ios::binary)
      .write(reinterpret_cast<const char*>(machine::Frame()), machine::kFrameSize);
  std::ofstream(base + ".dac", std::ios::binary)
      .write(reinterpret_cast<const char*>(machine::DacTable()), 768);
  WriteFramePng(base + ".png", machine::Frame(), machine::DacTable());
}

void OnWaitForKey() {
  CheckSignal();
  if (machine::QuitRequested()) return;
  if (!dumpDir.empty() && machine::VideoMode() == machine::kMode13h) Dump();
  if (nextKey >= script.size()) {
    std::fprintf(stderr, "vaskaro: the key script is used up while the program waits for a key; ending the run\n");
    replay::RequestQuit(machine::kInputEndedStatus);
    return;
  }
  replay::AdvanceTo(anchorNs + script[nextKey].waitMs * kNsPerMs);
  if (machine::KeysInBuffer() == 0) {
    PressDueKeys();
    Rearm();
  }
}

void Fail(const std::string& message) {
  std::fprintf(stderr, "vaskaro: %s\n", message.c_str());
  std::exit(2);
}

}  // namespace

bool ParseKeyScript(std::string_view text, std::vector<ScriptedKey>& keys, std::string& error) {
  if (text.size() > kMaxScriptBytes) {
    const auto lines = std::count(text.begin(), text.begin() + kMaxScriptBytes, '\n');
    error = "key script line " + std::to_string(lines + 1) + ": the script is larger than " +
            std::to_string(kMaxScriptBytes >> 20) + " MiB";
    return false;
  }
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  std::uint64_t wait = 0;   // before the next key
  std::uint64_t total = 0;  // of the whole script
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::size_t space = line.find(' ', start);
    const std::string verb = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    const auto bad = [&](const std::string& why) {
      error = "key script line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (verb == "wait") {
      if (arg.empty() || arg.find_first_not_of("0123456789") != std::string::npos) {
        return bad("wait needs a number of milliseconds");
      }
      // Digits past the limit's are past the limit: no sum of them can wrap.
      const std::size_t digits = arg.size() - std::min(arg.find_first_not_of('0'), arg.size());
      const std::uint64_t ms = digits > 12 ? kMaxScriptWaitMs + 1 : std::stoull(arg);
      if (ms > kMaxScriptWaitMs - total) {
        return bad("the waits come to more than " + std::to_string(kMaxScriptWaitMs) + " ms (30 days)");
      }
      wait += ms;
      total += ms;
    } else if (verb == "key") {
      KeyCode code;
      if (!KeyFromName(arg, code)) return bad("unknown key '" + replay::Printable(arg, 40) + "'");
      keys.push_back({static_cast<std::uint32_t>(wait), code.character, code.scan});
      wait = 0;
    } else if (verb == "text") {
      if (arg.empty()) return bad("text needs something to type");
      for (char c : machine::Utf8ToCp437(arg)) {
        const auto code = static_cast<std::uint8_t>(c);
        keys.push_back({static_cast<std::uint32_t>(wait), code, ScanCodeOf(code)});
        wait = 0;
      }
    } else {
      return bad("expected wait, key or text");
    }
  }
  return true;
}

void Start(const HeadlessConfig& config) {
  machine::ResetMachine(config.machine);
  script = config.keys;
  nextKey = 0;
  unread = 0;
  anchorNs = 0;
  dumpDir = config.dumpDir;
  dumps = 0;
  machine::host::Install({OnDeadline, OnWaitForKey, OnKeyRead, nullptr, replay::Finish});
  if (!script.empty() && script[0].waitMs == 0) PressDueKeys();
  Rearm();
}

void AddScriptedKeys(const std::vector<ScriptedKey>& keys) {
  const bool exhausted = nextKey >= script.size();
  script.insert(script.end(), keys.begin(), keys.end());
  if (exhausted && unread == 0) anchorNs = machine::MachineTimeNs();
  Rearm();
}

void AddScriptedKey(std::uint32_t waitMs, std::uint8_t character, std::uint8_t scan) {
  AddScriptedKeys({ScriptedKey{waitMs, character, scan}});
}

int ScriptedKeysLeft() { return static_cast<int>(script.size() - nextKey); }

int DumpCount() { return dumps; }

void StartFromEnvironment() {
  InstallEndSignals();
  HeadlessConfig config;
  config.machine.pc = machine::kDefaultPc;
  if (const char* pc = std::getenv("VASKARO_PC"); pc != nullptr && *pc != '\0') {
    if (!machine::PcFromName(pc, config.machine.pc)) {
      Fail(std::string("VASKARO_PC '") + pc + "' is not a PC preset (" + std::string(machine::PcNames()) + ")");
    }
  }
  if (const char* time = std::getenv("VASKARO_TIME")) {
    if (!replay::ParseTimeOfDay(time, config.machine.startHundredths)) {
      Fail(std::string("VASKARO_TIME '") + time + "' is not a time of day HH:MM:SS.cc");
    }
  }
  if (const char* keysPath = std::getenv("VASKARO_KEYS")) {
    // Read no further than the largest script, which also ends an endless pipe.
    std::string text, error;
    const std::string shown = replay::Printable(keysPath, 200);
    if (!ReadInputFile(keysPath, kMaxScriptBytes, text, error)) Fail("cannot read the key script '" + shown + "': " + error);
    if (!ParseKeyScript(text, config.keys, error)) Fail(shown + ": " + error);
  }
  if (const char* dir = std::getenv("VASKARO_DUMP")) {
    config.dumpDir = dir;
    ::mkdir(dir, 0755);
    struct stat st {};
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) Fail(std::string("cannot use dump directory '") + dir + "'");
  }
  Start(config);
}

}  // namespace hosts::headless

// The headless host: virtual machine time, scripted keys, frame dumps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace hosts::headless {

// One scripted key press: pressed waitMs of machine time after the program read the key
// before it (or after the start, for the first). Keys with no wait are pressed together with
// the key before them.
struct ScriptedKey {
  std::uint32_t waitMs = 0;
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
};

// The key script format: one entry a line, "wait MS", "key NAME" or "text TEXT"; blank lines
// and lines starting with '#' are skipped. On failure `error` names the line.
bool ParseKeyScript(std::string_view script, std::vector<ScriptedKey>& keys, std::string& error);

struct HeadlessConfig {
  machine::MachineConfig machine;
  std::vector<ScriptedKey> keys;
  std::string dumpDir;  // empty: no dumps
};

// Resets the machine and drives it headless.
void Start(const HeadlessConfig& config);
// Starts with the settings of VASKARO_PC (the PC preset; the hosts' default when unset),
// VASKARO_TIME, VASKARO_KEYS and VASKARO_DUMP; a bad setting ends the program with status 2.
void StartFromEnvironment();
// Appends keys to the script of the running headless host.
void AddScriptedKeys(const std::vector<ScriptedKey>& keys);
void AddScriptedKey(std::uint32_t waitMs, std::uint8_t character, std::uint8_t scan);
// Scripted keys not yet pressed.
int ScriptedKeysLeft();
// Frames dumped so far.
int DumpCount();

}  // namespace hosts::headless

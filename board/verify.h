// One playback of a recording by the game's own player (vaskaro-replay --check), headless, in
// a child process that gets no more than it needs: its own folder (removed afterwards), limits
// on CPU time, memory, file size and open files, no descriptors but its output pipe, and a
// wall-clock limit from the recording's length.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace board {

struct PlayerSetup {
  std::string player;   // the vaskaro-replay program
  std::string dataDir;  // the game's data files
  std::string workDir;  // each playback's folder is made here
  std::uint64_t memoryBytes = 512ull << 20;
  std::uint64_t fileBytes = 16ull << 20;
  int openFiles = 64;
  double maxCpuSeconds = 120;
};

struct Playback {
  enum class Outcome {
    kMatched,    // played back as recorded
    kDiffers,    // did not (the reason is the player's)
    kRefused,    // the player refused the recording before it ran
    kOverLimit,  // it used up its CPU time
    kFailed,     // it could not be run, or died (worth another try)
    kStopped,    // stopped from outside before its end
  };
  Outcome outcome = Outcome::kFailed;
  std::string message;                  // the player's result line, or what went wrong
  std::optional<std::string> savedTable;  // the score file the playback saved
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

// The CPU time a recording of `machineNs` may take: far more than the game needs (it plays a
// minute in about 0.04 s), and at most `maxCpuSeconds`.
double CpuLimitSeconds(std::uint64_t machineNs, double maxCpuSeconds);

// Plays `recording` back. `keepGoing` is called about ten times a second while it runs; when
// it returns false the child is killed and the outcome is kStopped.
Playback PlayBack(const PlayerSetup& setup, std::string_view recording, std::uint64_t machineNs,
                  const std::function<bool()>& keepGoing);

// The process whose playback folder `name` ("playback-PID-XXXXXX") it is; 0 for none.
pid_t PlaybackOwner(std::string_view name);

// The build of the game the board records results by: the player's version and the start of
// a SHA-256 of the player and the data files it plays with, e.g. "vaskaro 1.0 3f2a9c01b7de";
// empty with `error` set when the player cannot be run. `dataFiles` are name, SHA-256.
std::string PlayerBuild(const std::string& player, const std::map<std::string, std::string>& dataFiles, std::string& error);

}  // namespace board

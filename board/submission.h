// What the board reads from a recording it is sent, before it stores it: whether it is a
// recording at all (by the game's own reader), its session, start time, PC preset, length,
// data files, and marks for input that looks machine-made. Nothing here is trusted for the
// board's entries: those come only from the board's own playback.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/replay.h"

namespace board {

struct SubmissionLimits {
  std::size_t maxBytes = 1u << 20;
  std::size_t maxEvents = 200'000;
};

struct Submission {
  hosts::replay::Recording recording;
  std::string sha256;
  std::string pc;  // the PC preset it was played on ("unlimited" for a recording older than the presets)
  std::vector<std::string> flags;
  std::string refusal;  // why the board refuses it without playing it; empty when it plays it
};

// Reads `body`; false with `error` (a sentence for the sender) when it is not a recording
// the board takes. `dataFiles` are this build's data files (name, SHA-256).
bool ReadSubmission(std::string_view body, const SubmissionLimits& limits,
                    const std::map<std::string, std::string>& dataFiles, Submission& out, std::string& error);

// Input that looks machine-made: steering keys closer together than a person's reaction
// allows (kMinHumanGapNs) across many turns.
inline constexpr std::uint64_t kMinHumanGapNs = 100'000'000;
inline constexpr int kFastTurnsToFlag = 10;  // and at least a quarter of all turns
inline constexpr const char* kFastKeysFlag = "fast-keys";
std::vector<std::string> InputFlags(const hosts::replay::Recording& recording);

}  // namespace board

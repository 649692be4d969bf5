#include "board/submission.h"

#include "hosts/sha256.h"
#include "machine/clock.h"
#include "machine/keyboard.h"

namespace board {
namespace {

// The game steers on the second code of the arrow keys, and on the characters of the same
// codes (Shift+M K H P).
bool IsSteeringKey(const hosts::replay::Event& e) {
  if (e.kind != hosts::replay::EventKind::Key) return false;
  const std::uint8_t code = e.character == 0 ? e.scan : e.character;
  return code == machine::kScanUp || code == machine::kScanDown || code == machine::kScanLeft || code == machine::kScanRight;
}

}  // namespace

std::vector<std::string> InputFlags(const hosts::replay::Recording& recording) {
  int turns = 0, fast = 0;
  bool have = false;
  std::uint64_t last = 0;
  for (const auto& e : recording.events) {
    if (!IsSteeringKey(e)) continue;
    if (have && e.ns - last < kMinHumanGapNs) ++fast;
    have = true;
    last = e.ns;
    ++turns;
  }
  std::vector<std::string> flags;
  if (fast >= kFastTurnsToFlag && fast * 4 >= turns) flags.emplace_back(kFastKeysFlag);
  return flags;
}

bool ReadSubmission(std::string_view body, const SubmissionLimits& limits, const std::map<std::string, std::string>& dataFiles,
                    Submission& out, std::string& error) {
  if (body.size() > limits.maxBytes) {
    error = "the recording is larger than " + std::to_string(limits.maxBytes) + " bytes";
    return false;
  }
  // The game writes recordings in plain ASCII; anything else was not written by it.
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c >= 0x7F) {
      error = "not a recording: byte " + std::to_string(i) + " is not text";
      return false;
    }
  }
  if (!hosts::replay::ParseRecording(body, out.recording, error)) {
    error = "not a recording: " + error;
    return false;
  }
  if (out.recording.events.size() > limits.maxEvents) {
    error = "the recording has " + std::to_string(out.recording.events.size()) + " events, more than " +
            std::to_string(limits.maxEvents);
    return false;
  }
  out.sha256 = hosts::Sha256Hex(body);
  out.pc = std::string(machine::CostsOf(out.recording.machine.pc).name);
  out.flags = InputFlags(out.recording);
  std::string differ;
  for (const auto& [name, sha] : dataFiles) {
    std::string recorded = "missing";
    for (const auto& [n, s] : out.recording.data) {
      if (n == name) recorded = s;
    }
    if (recorded != sha) differ += (differ.empty() ? "" : ", ") + name;
  }
  if (!differ.empty()) out.refusal = "data files not this build's: " + differ;
  return true;
}

}  // namespace board

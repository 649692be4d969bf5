#include "machine/clock.h"

#include <algorithm>
#include <array>

#include "machine/host.h"
#include "machine/machine.h"

namespace machine {
namespace {

// The presets, in the order of Pc. Instruction times follow the effective real-mode
// instruction rates that emulators are set to for these classes of PC (about 3, 7, 26 and 60
// million a second); video access times follow the bus timing of their video cards: a 16-bit
// ISA card with its wait states, a VESA local bus or PCI card. docs/ARCHITECTURE.md has the
// table with its sources and the frame times that follow from it.
constexpr std::array<PcCosts, kPcCount> kPresets = {{
    {"unlimited", 0, 0, 4},
    {"386sx-16", 333, 750, 2},
    {"386dx-33", 143, 500, 2},
    {"486dx2-66", 38, 100, 4},
    {"pentium-90", 17, 100, 4},
}};

host::Ops hostOps{};                          // the host driving the machine
int quitStatus = -1;                          // -1: no quit requested
std::uint64_t frameMarkNs = 0;                // machine time of the last mark
FrameMarks frames;                            // the frame loop's marks so far

}  // namespace

const PcCosts& CostsOf(Pc pc) { return kPresets[static_cast<std::size_t>(pc)]; }

bool PcFromName(std::string_view name, Pc& pc) {
  const auto it = std::find_if(kPresets.begin(), kPresets.end(), [name](const PcCosts& c) { return c.name == name; });
  if (it == kPresets.end()) return false;
  pc = static_cast<Pc>(it - kPresets.begin());
  return true;
}

std::string_view PcNames() { return "386sx-16, 386dx-33, 486dx2-66, pentium-90, unlimited"; }

namespace clock_state {

void RunDeadline() {
  // The handler sets the next deadline; guard against one that does not.
  state.deadlineNs = host::kNever;
  if (hostOps.deadline != nullptr) hostOps.deadline();
}

std::uint64_t RunPolls(std::uint64_t polls, std::uint32_t work) {
  ClockState& s = state;
  if (polls == 0) return 0;
  const std::uint64_t pollNs = PollNs(work);
  // The first poll that reaches the deadline, if it comes within these polls.
  std::uint64_t run = polls;
  bool deadline = false;
  if (s.deadlineNs != host::kNever) {
    const std::uint64_t toDeadline = s.deadlineNs <= s.machineNs ? 1 : (s.deadlineNs - s.machineNs + pollNs - 1) / pollNs;
    if (toDeadline <= polls) {
      run = toDeadline;
      deadline = true;
    }
  }
  s.machineNs += run * pollNs;
  s.counters.busCycles += run;
  s.counters.instructions += run * work;
  if (deadline) RunDeadline();
  return run;
}

}  // namespace clock_state

namespace host {

void Install(const Ops& ops) { hostOps = ops; }
const Ops& Current() { return hostOps; }

void SetDeadline(std::uint64_t ns) { clock_state::state.deadlineNs = ns; }

void AdvanceTo(std::uint64_t ns) {
  clock_state::ClockState& s = clock_state::state;
  if (ns <= s.machineNs) return;
  s.machineNs = ns;
  if (s.machineNs >= s.deadlineNs) clock_state::RunDeadline();
}

void RequestQuit(int status) {
  if (quitStatus < 0 || (quitStatus == 0 && status != 0)) quitStatus = status;
}

int QuitStatus() { return quitStatus; }

}  // namespace host

bool QuitRequested() { return quitStatus >= 0; }

void FrameLoopStarts() { frameMarkNs = MachineTimeNs(); }

void FrameEnded() {
  ++frames.frames;
  frames.lastFrameNs = MachineTimeNs() - frameMarkNs;
  frameMarkNs = MachineTimeNs();
}

FrameMarks Frames() { return frames; }

// Resets the clock part of the machine (called by ResetMachine).
void ResetClock(Pc pc) {
  clock_state::state = {};
  const PcCosts& costs = CostsOf(pc);
  clock_state::state.instructionNs = costs.instructionNs;
  clock_state::state.videoAccessNs = costs.videoAccessNs;
  clock_state::state.videoBusBytes = costs.videoBusBytes;
  quitStatus = -1;
  frameMarkNs = 0;
  frames = {};
}

}  // namespace machine

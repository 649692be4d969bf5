// The machine clock: one 64-bit machine time in nanoseconds drives every timed device. The PC
// preset says what the program's work costs in machine time, as on a PC of its time.
#pragma once

#include <cstdint>
#include <string_view>

namespace machine {

// Every device access (a port or BIOS data-area access, a key test) costs one bus cycle, on
// every PC preset.
inline constexpr std::uint64_t kBusCycleNs = 1000;

// The PC presets: a class of PC and its year. `unlimited` charges nothing but the bus cycles.
enum class Pc : std::uint8_t { kUnlimited, k386sx16, k386dx33, k486dx2_66, kPentium90 };
inline constexpr int kPcCount = 5;
// The hosts' preset when none is chosen. A machine set up without one is `unlimited`, as is a
// recording that names none.
inline constexpr Pc kDefaultPc = Pc::k486dx2_66;

// What work costs on a preset. Video memory is reached over the video card's bus; the
// processor's work is stated by the loops that do it, as real-mode instructions.
struct PcCosts {
  std::string_view name;       // as settings and recordings write it
  std::uint32_t instructionNs; // one instruction of the work a loop states
  std::uint32_t videoAccessNs; // one access to video memory (a byte, or a block copy's bus word)
  std::uint32_t videoBusBytes; // bytes a block copy or fill moves per access
};
const PcCosts& CostsOf(Pc pc);
// The preset of that name; false when there is none.
bool PcFromName(std::string_view name, Pc& pc);
// The names of all presets, separated by ", ", for messages.
std::string_view PcNames();

// Counters of device activity, for tests and benchmarks.
struct MachineCounters {
  std::uint64_t busCycles = 0;
  std::uint64_t tickReads = 0;  // reads of the tick count's bytes
  std::uint64_t keyTests = 0;   // key-waiting tests (KeyPressed)
  std::uint64_t timeSliceReleases = 0;
  std::uint64_t interruptMasks = 0;
  std::uint64_t instructions = 0;   // work stated by the program's loops
};

namespace clock_state {

// The clock's state, in the header only so that a bus cycle compiles to an add and a compare
// in every device access; only clock.cpp and the inline functions below touch it.
struct ClockState {
  std::uint64_t machineNs = 0;                       // machine time (ns)
  std::uint64_t deadlineNs = ~std::uint64_t{0};      // when the host's deadline handler runs next
  std::uint64_t instructionNs = 0;                   // the preset's costs
  std::uint64_t videoAccessNs = 0;
  std::uint64_t videoBusBytes = 1;
  MachineCounters counters;                          // device activity
};
inline ClockState state;
// Tests: the poll operations run their polls one by one, as the loops they stand for do.
inline bool stepwisePolls = false;

// Runs the host's deadline handler (machine time has reached the deadline).
void RunDeadline();

// Runs up to `polls` polls of a device in one step, each costing `work` instructions and one
// bus cycle, as a loop of them would: the deadline runs after the poll that reaches it, which
// is then the last one run. Returns the polls run.
std::uint64_t RunPolls(std::uint64_t polls, std::uint32_t work);

// Machine time of one poll with `work` instructions of its own.
inline std::uint64_t PollNs(std::uint32_t work) { return kBusCycleNs + work * state.instructionNs; }

}  // namespace clock_state

// Machine time since the machine started (ns).
inline std::uint64_t MachineTimeNs() { return clock_state::state.machineNs; }

// Charges one bus cycle. Called by every device access; the host's deadline runs here.
inline void BusCycle() {
  clock_state::ClockState& s = clock_state::state;
  s.machineNs += kBusCycleNs;
  ++s.counters.busCycles;
  if (s.machineNs >= s.deadlineNs) [[unlikely]] clock_state::RunDeadline();
}

// Charges the work of a loop: `instructions` of the processor, stated once for the whole loop.
// Work is no device access: the deadline waits for the next one.
inline void Work(std::uint64_t instructions) {
  clock_state::ClockState& s = clock_state::state;
  s.machineNs += instructions * s.instructionNs;
  s.counters.instructions += instructions;
}

// Charges `accesses` to video memory; like work, they wait for the next device access to
// run the deadline.
inline void VideoAccesses(std::uint64_t accesses) {
  clock_state::ClockState& s = clock_state::state;
  s.machineNs += accesses * s.videoAccessNs;
}

// The accesses a block transfer of `bytes` to or from video memory makes.
inline std::uint64_t VideoBlockAccesses(std::uint64_t bytes) {
  const std::uint64_t width = clock_state::state.videoBusBytes;
  return (bytes + width - 1) / width;
}

// Tests: whether the poll operations (PollStatusWhile, PollBiosByte) run their polls one by
// one instead of in one step; the results are the same.
inline void SetStepwisePolls(bool on) { clock_state::stepwisePolls = on; }

// Device activity since the machine was reset.
inline MachineCounters& Counters() { return clock_state::state.counters; }

// The program's frame loop marks its frames, for the hosts' frame-time overlay: the loop
// starts, and each frame ends. Marks cost nothing.
void FrameLoopStarts();
void FrameEnded();
struct FrameMarks {
  std::uint64_t frames = 0;       // frames ended since the machine started
  std::uint64_t lastFrameNs = 0;  // machine time the last frame took
};
FrameMarks Frames();

}  // namespace machine

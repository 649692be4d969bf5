#include "machine/clock.h"

#include "machine/host.h"
#include "machine/machine.h"

namespace machine {
namespace {

host::Ops hostOps{};                          // the host driving the machine
int quitStatus = -1;                          // -1: no quit requested

}  // namespace

namespace clock_state {

void RunDeadline() {
  // The handler sets the next deadline; guard against one that does not.
  state.deadlineNs = host::kNever;
  if (hostOps.deadline != nullptr) hostOps.deadline();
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

// Resets the clock part of the machine (called by ResetMachine).
void ResetClock() {
  clock_state::state = {};
  quitStatus = -1;
}

}  // namespace machine

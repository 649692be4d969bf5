#include "machine/clock.h"

#include "machine/host.h"
#include "machine/machine.h"

namespace machine {
namespace {

std::uint64_t machineNs = 0;                  // machine time (ns)
std::uint64_t deadlineNs = host::kNever;      // when the host's deadline handler runs next
host::Ops hostOps{};                          // the host driving the machine
int quitStatus = -1;                          // -1: no quit requested
MachineCounters counters;                     // device activity

void RunDeadline() {
  // The handler sets the next deadline; guard against one that does not.
  deadlineNs = host::kNever;
  if (hostOps.deadline != nullptr) hostOps.deadline();
}

}  // namespace

std::uint64_t MachineTimeNs() { return machineNs; }

void BusCycle() {
  machineNs += kBusCycleNs;
  ++counters.busCycles;
  if (machineNs >= deadlineNs) RunDeadline();
}

MachineCounters& Counters() { return counters; }

namespace host {

void Install(const Ops& ops) { hostOps = ops; }
const Ops& Current() { return hostOps; }

void SetDeadline(std::uint64_t ns) { deadlineNs = ns; }

void AdvanceTo(std::uint64_t ns) {
  if (ns <= machineNs) return;
  machineNs = ns;
  if (machineNs >= deadlineNs) RunDeadline();
}

void RequestQuit(int status) {
  if (quitStatus < 0 || (quitStatus == 0 && status != 0)) quitStatus = status;
}

int QuitStatus() { return quitStatus; }

}  // namespace host

bool QuitRequested() { return quitStatus >= 0; }

// Resets the clock part of the machine (called by ResetMachine).
void ResetClock() {
  machineNs = 0;
  deadlineNs = host::kNever;
  quitStatus = -1;
  counters = {};
}

}  // namespace machine

// Loops that only poll a device run in one step: every case runs the loop both ways, poll by
// poll and in one step, on fresh machines alike, and compares the reads, what the last read
// saw, machine time, the counters and the moments at which the host's deadline ran.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace {

using machine::Pc;

// A host that is woken every periodNs of machine time and notes when; with leapNs it is away
// that long each time, as a host whose process was stopped.
struct Waker {
  std::uint64_t periodNs = 0;  // 0: no deadline
  std::uint64_t leapNs = 0;
};
Waker waker;
std::vector<std::uint64_t> wakes;

void OnDeadline() {
  wakes.push_back(machine::MachineTimeNs());
  if (waker.leapNs != 0) machine::host::AdvanceTo(machine::MachineTimeNs() + waker.leapNs);
  machine::host::SetDeadline(machine::MachineTimeNs() + waker.periodNs);
}

struct Outcome {
  std::uint64_t reads = 0;
  bool changed = false;
  std::uint8_t value = 0;
  std::uint64_t ns = 0;
  machine::MachineCounters counters;
  std::vector<std::uint64_t> wakes;
};

void ExpectSame(const Outcome& stepwise, const Outcome& fast) {
  EXPECT_EQ(fast.reads, stepwise.reads);
  EXPECT_EQ(fast.changed, stepwise.changed);
  EXPECT_EQ(fast.value, stepwise.value);
  EXPECT_EQ(fast.ns, stepwise.ns);
  EXPECT_EQ(fast.counters.busCycles, stepwise.counters.busCycles);
  EXPECT_EQ(fast.counters.tickReads, stepwise.counters.tickReads);
  EXPECT_EQ(fast.counters.instructions, stepwise.counters.instructions);
  EXPECT_EQ(fast.wakes, stepwise.wakes);
}

// Runs `loop` on a fresh machine of that preset and time of day, from machine time startNs,
// poll by poll or in one step.
Outcome RunLoop(Pc pc, std::uint32_t startHundredths, std::uint64_t startNs, bool stepwise,
            const std::function<void(Outcome&)>& loop) {
  hosts::headless::HeadlessConfig config;
  config.machine.pc = pc;
  config.machine.startHundredths = startHundredths;
  testing_support::TestMachine m(config);
  machine::host::Ops ops = machine::host::Current();
  ops.deadline = OnDeadline;
  machine::host::Install(ops);
  wakes.clear();
  machine::host::AdvanceTo(startNs);
  machine::host::SetDeadline(waker.periodNs == 0 ? machine::host::kNever : startNs + waker.periodNs / 3);
  const machine::MachineCounters before = machine::Counters();
  machine::SetStepwisePolls(stepwise);
  Outcome out;
  loop(out);
  machine::SetStepwisePolls(false);
  out.ns = machine::MachineTimeNs();
  out.counters = machine::Counters();
  out.counters.busCycles -= before.busCycles;
  out.counters.tickReads -= before.tickReads;
  out.counters.instructions -= before.instructions;
  out.wakes = wakes;
  return out;
}

const Pc kAllPcs[] = {Pc::kUnlimited, Pc::k386sx16, Pc::k386dx33, Pc::k486dx2_66, Pc::kPentium90};

const Waker kWakers[] = {{0, 0}, {777'000, 0}, {1'250'000, 0}, {3'100'000, 40'000'000}};

std::string Trace(Pc pc, const Waker& w) {
  return std::string(machine::CostsOf(pc).name) + ", deadline every " + std::to_string(w.periodNs) + " ns, leap " +
         std::to_string(w.leapNs) + " ns";
}

TEST(Polls, RetraceWaitsAreThoseOfTheirReads) {
  using machine::kRefreshPeriodNs;
  using machine::kRetracePulseNs;
  struct Case {
    const char* name;
    std::uint8_t expected;   // reads while (status & bit 3) is this
    std::uint64_t startNs;   // where in the refresh period the loop starts
    std::uint32_t work;
  };
  const Case cases[] = {
      {"while set, from a pulse's start", machine::kRetraceBit, 5 * kRefreshPeriodNs, 2},
      {"while set, just before its end", machine::kRetraceBit, 5 * kRefreshPeriodNs + kRetracePulseNs - 1500, 2},
      {"while set, outside the pulse: one read", machine::kRetraceBit, 5 * kRefreshPeriodNs + kRetracePulseNs + 10, 2},
      {"while clear, after a pulse", 0, 7 * kRefreshPeriodNs + kRetracePulseNs, 2},
      {"while clear, just before the next", 0, 8 * kRefreshPeriodNs - 700, 0},
      {"while clear, hours on, a long loop", 0, 3'600'000'000'000 + 12'345, 25},
  };
  for (const Case& c : cases) {
    for (const Pc pc : kAllPcs) {
      for (const Waker& w : kWakers) {
        SCOPED_TRACE(std::string(c.name) + ", " + Trace(pc, w));
        waker = w;
        const auto loop = [&c](Outcome& out) {
          out.reads = machine::PollStatusWhile(machine::kRetraceBit, c.expected, c.work);
          out.value = machine::InPort(machine::kInputStatusPort);
        };
        ExpectSame(RunLoop(pc, 0, c.startNs, true, loop), RunLoop(pc, 0, c.startNs, false, loop));
      }
    }
  }
  waker = {};
}

TEST(Polls, ByteReadsUntilAChangeOrTheirCount) {
  constexpr std::uint16_t kLow = machine::kTickCountOffset;
  constexpr std::uint32_t kNearMidnight = 24u * 3600u * 100u - 30u;  // 23:59:59.70
  struct Case {
    const char* name;
    std::uint16_t offset;
    std::uint32_t startHundredths;
    std::uint64_t ticksOn;    // the loop starts this many ticks into the run, less 1 ms
    int referenceDelta;       // the reference is the byte now plus this
    std::uint64_t maxReads;
    std::uint32_t work;
  };
  const Case cases[] = {
      {"low byte: the next tick", kLow, 0, 3, 0, ~std::uint64_t{0}, 3},
      {"low byte: a count that runs out first", kLow, 0, 3, 0, 700, 7},
      {"low byte: another value, one read", kLow, 0, 3, 1, ~std::uint64_t{0}, 7},
      {"low byte: no reads at all", kLow, 0, 3, 0, 0, 7},
      {"low byte at midnight", kLow, kNearMidnight, 5, 0, ~std::uint64_t{0}, 7},
      // The count's second byte carries from tick 0x3FF to 0x400.
      {"second byte: the carry", kLow + 1, 0, 0x3FF, 0, ~std::uint64_t{0}, 7},
      {"second byte: a count that runs out", kLow + 1, 0, 0x300, 0, 20'000, 7},
      {"third byte at midnight", kLow + 2, kNearMidnight, 5, 0, ~std::uint64_t{0}, 7},
      {"the steady byte: the whole count", machine::kFirstSerialPortOffset, 0, 1, 0, 30'000, 7},
      {"the steady byte against another value", machine::kFirstSerialPortOffset, 0, 1, 1, 30'000, 7},
  };
  for (const Case& c : cases) {
    for (const Pc pc : kAllPcs) {
      for (const Waker& w : kWakers) {
        SCOPED_TRACE(std::string(c.name) + ", " + Trace(pc, w));
        waker = w;
        const std::uint64_t startNs = c.ticksOn * 54'925'000 - 1'000'000;
        const auto loop = [&c](Outcome& out) {
          const auto reference = static_cast<std::uint8_t>(machine::bios_state::ByteNow(c.offset) + c.referenceDelta);
          const machine::BiosPolls p = machine::PollBiosByte(c.offset, reference, c.maxReads, c.work);
          out.reads = p.reads;
          out.changed = p.changed;
          out.value = p.value;
        };
        const Outcome stepwise = RunLoop(pc, c.startHundredths, startNs, true, loop);
        ExpectSame(stepwise, RunLoop(pc, c.startHundredths, startNs, false, loop));
        if (c.maxReads == ~std::uint64_t{0}) {
          EXPECT_TRUE(stepwise.changed);
        }
      }
    }
  }
  waker = {};
}

}  // namespace

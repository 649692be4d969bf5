// Machine time on the wall clock, driven by a fake wall clock: the program here is a loop of
// bus cycles that cost the host a chosen amount of wall time each, and the outside world is a
// list of things that happen at wall times while the host sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/replay.h"
#include "hosts/sdl/sync.h"
#include "machine/clock.h"
#include "machine/host.h"
#include "machine/keyboard.h"
#include "machine/runtime.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace hosts::sdl {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kPeriod = machine::kRefreshPeriodNs;
constexpr std::uint64_t kStartWall = 5'000 * kMs;  // the fake clock's reading at machine time 0

struct Happening {
  std::uint64_t wallNs;  // since machine time 0
  std::function<void()> what;
};

struct Present {
  std::uint64_t machineNs, wallNs;
  bool paused;
};

// The fake outside world.
struct World {
  std::uint64_t wallNs = kStartWall;
  std::vector<Happening> happenings;  // in the order they happen
  std::vector<Present> presents;
  int waits = 0;
  bool away = false;
  std::vector<bool> pauses;  // the pause's begin (true) and end (false), as the host heard them
} world;

std::uint64_t Now() { return world.wallNs; }
std::uint64_t Wall() { return world.wallNs - kStartWall; }

void Wait(std::uint64_t untilNs, bool) {
  ++world.waits;
  if (!world.happenings.empty() && kStartWall + world.happenings.front().wallNs <= untilNs) {
    const Happening h = world.happenings.front();
    world.happenings.erase(world.happenings.begin());
    world.wallNs = std::max(world.wallNs, kStartWall + h.wallNs);
    h.what();
    return;
  }
  if (untilNs == sync::kForever) {
    ADD_FAILURE() << "the host would wait for ever";
    machine::host::RequestQuit(1);
    return;
  }
  world.wallNs = std::max(world.wallNs, untilNs);
}

void PresentFrame() { world.presents.push_back({machine::MachineTimeNs(), Wall(), sync::Paused()}); }
bool Away() { return world.away; }
void Paused(bool on) { world.pauses.push_back(on); }

// A machine driven by the clock sync, recording into a file of its directory.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world = World{};
    replay::StartRecording("session.replay");
    char name[] = "vaskaro";
    char* argv[] = {name, nullptr};
    replay::StartRuntime(1, argv);
    machine::host::Install({sync::OnDeadline, sync::OnWaitForKey, nullptr, nullptr, nullptr});
    sync::Start({Now, Wait, PresentFrame, Away, Paused});
  }

  // The program runs until machine time `untilNs`, each bus cycle costing the host `costNs`
  // of wall time, testing the keyboard every `keyTestEveryNs` (0: never), as a game does.
  // Keeps the largest lead of machine time over the wall clock, and the largest lag outside
  // the moments where the wall clock jumped.
  void Run(std::uint64_t untilNs, std::uint64_t costNs = 2, std::uint64_t keyTestEveryNs = 10 * kMs) {
    std::uint64_t nextTest = machine::MachineTimeNs();
    while (machine::MachineTimeNs() < untilNs) {
      if (keyTestEveryNs != 0 && machine::MachineTimeNs() >= nextTest) {
        if (machine::KeyPressed() && keyAtNs == 0) keyAtNs = machine::MachineTimeNs();
        nextTest += keyTestEveryNs;
      } else {
        machine::BusCycle();
      }
      world.wallNs += costNs;
      const std::int64_t offset = sync::OffsetNs();
      lead = std::max(lead, offset);
      if (!sync::Paused()) lag = std::max(lag, -offset);
    }
  }

  // A key wait, ended by a key 50 ms later.
  void KeyWait() {
    world.happenings.push_back({Wall() + 50 * kMs, [] { sync::Key('x', 0x2D); }});
    EXPECT_EQ(machine::ReadKey(), 'x');
  }

  // The lines of the recording that start with `verb`, once the session has ended.
  std::vector<std::string> Recorded(const std::string& verb) {
    replay::Finish();
    std::istringstream in(testing_support::ReadFile(machine.Dir() / "session.replay"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(verb + " ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  testing_support::TestMachine machine;
  std::int64_t lead = 0, lag = 0;
  std::uint64_t keyAtNs = 0;  // when the program first saw a key waiting
};

// The lag a `lag` line records (its wall time), in ms.
double LagMs(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  std::uint64_t at = 0, wall = 0;
  in >> verb >> at >> wall;
  return static_cast<double>(wall) / kMs;
}

TEST_F(SyncTest, RunsInBurstsUpToEachRefreshMomentAndNeverAhead) {
  for (const std::uint64_t cost : {0, 2, 500}) {  // the host from infinitely to twice as fast as the machine
    SCOPED_TRACE("host cost per bus cycle " + std::to_string(cost) + " ns");
    world.presents.clear();
    world.waits = 0;
    lead = lag = 0;
    Run(machine::MachineTimeNs() + 1000 * kMs, cost);
    EXPECT_LE(lead, 0) << "machine time ran ahead of the wall clock";
    // Behind by at most one refresh period, and a bus cycle's cost.
    EXPECT_LE(lag, static_cast<std::int64_t>(kPeriod + cost + 1000));
    ASSERT_GE(world.presents.size(), 69u);
    const std::uint64_t burstNs = kPeriod / 1000 * cost;  // the host's time for a refresh period's bus cycles
    for (std::size_t i = 1; i < world.presents.size(); ++i) {
      const Present& p = world.presents[i];
      // Each present shows the frame of a refresh moment (the end of the vertical blanking,
      // 70.086 times a second), as soon as the host has run the machine up to it.
      EXPECT_LT((p.machineNs - replay::kSampleOffsetNs) % kPeriod, 1000u) << "present at " << p.machineNs;
      EXPECT_LE(p.machineNs - world.presents[i - 1].machineNs, kPeriod + 1000);
      EXPECT_GE(p.wallNs, p.machineNs);
      EXPECT_LE(p.wallNs - p.machineNs, burstNs + 2000);
    }
    // Nothing but the refresh moments woke the host.
    EXPECT_LE(world.waits, static_cast<int>(world.presents.size()) + 1);
  }
  EXPECT_TRUE(Recorded("lag").empty());
}

TEST_F(SyncTest, CatchesUpShortLagsAndDropsLongOnes) {
  struct Case {
    std::uint64_t stallMs;
    bool dropped;
  } const cases[] = {{30, false}, {49, false}, {51, true}, {200, true}, {5000, true}};
  std::uint64_t droppedMs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("a stall of " + std::to_string(c.stallMs) + " ms");
    Run(machine::MachineTimeNs() + 100 * kMs);
    world.wallNs += c.stallMs * kMs;  // the host was stopped in the middle of a burst
    lead = 0;
    Run(machine::MachineTimeNs() + c.stallMs * kMs + 3 * kPeriod);
    EXPECT_LE(lead, 0);
    // A short stall is run by the machine, a long one let go: the wall clock is then ahead
    // of machine time by the stalls let go, and the usual trail.
    if (c.dropped) droppedMs += c.stallMs;
    EXPECT_NEAR(static_cast<double>(Wall() - machine::MachineTimeNs()), static_cast<double>(droppedMs * kMs),
                static_cast<double>(kPeriod + kMs));
  }
  const std::vector<std::string> lags = Recorded("lag");
  ASSERT_EQ(lags.size(), 3u);
  double recordedMs = 0;
  for (const std::string& line : lags) recordedMs += LagMs(line);
  EXPECT_NEAR(recordedMs, static_cast<double>(droppedMs), 3.0);
}

TEST_F(SyncTest, KeysEnterAtTheMachineTimeOfTheirArrival) {
  // While the program runs: the key waits in the buffer from its moment on.
  world.happenings.push_back({333 * kMs, [] { sync::Key('a', 0x1E); }});
  Run(600 * kMs, 2, 1 * kMs);
  EXPECT_NEAR(static_cast<double>(keyAtNs), 333.0 * kMs, 1.0 * kMs);
  EXPECT_EQ(machine::ReadKey(), 'a');
  // While it waits for a key: the wait lasts until the key's moment, and nothing wakes the
  // host before it.
  world.waits = 0;
  world.happenings.push_back({2345 * kMs, [] { sync::Key('b', 0x30); }});
  EXPECT_EQ(machine::ReadKey(), 'b');
  EXPECT_EQ(machine::MachineTimeNs(), 2345 * kMs);
  EXPECT_EQ(world.waits, 1);
  // The program's answer to the key may run a millisecond ahead of the wall clock (an answer
  // that ends in a key wait shows at once), then the refresh moments pace it again.
  world.presents.clear();
  lead = 0;
  Run(machine::MachineTimeNs() + 2 * kPeriod);
  EXPECT_LE(lead, static_cast<std::int64_t>(kMs + 1000));
  EXPECT_GT(lead, 0);
  ASSERT_GE(world.presents.size(), 2u);
  EXPECT_NEAR(static_cast<double>(world.presents[0].machineNs), 2346.0 * kMs, 1000);
  EXPECT_NEAR(static_cast<double>(world.presents[1].machineNs), static_cast<double>(sync::RefreshAfter(2346 * kMs)), 1000);
  const std::vector<std::string> keys = Recorded("key");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].substr(0, 15), "key 2345000000 ");
}

TEST_F(SyncTest, TheFocusPauseHoldsMachineTimeWhileTheProgramTakesKeys) {
  struct Case {
    const char* name;
    std::uint64_t awayMs;
    std::uint64_t keyTestEveryNs;  // 0: the program takes no keys (a fade)
    bool held;
  } const cases[] = {
      {"a game, a short absence", 30, 10 * kMs, true},
      {"a game, a long absence", 2000, 10 * kMs, true},
      {"a fade", 2000, 0, false},
  };
  std::uint64_t heldMs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyWait();  // the program comes from a key wait, as from the menu
    world.pauses.clear();
    lead = 0;
    const std::uint64_t leaveAt = Wall() + 100 * kMs;
    world.happenings.push_back({leaveAt, [] { world.away = true; }});
    world.happenings.push_back({leaveAt + c.awayMs * kMs, [] { world.away = false; }});
    const std::uint64_t machineBefore = machine::MachineTimeNs();
    const std::uint64_t wallBefore = Wall();
    Run(machineBefore + 500 * kMs + c.awayMs * kMs, 2, c.keyTestEveryNs);
    // Held, the wall clock has gone on by the time the user was away more than machine time.
    const double gap = static_cast<double>(Wall() - wallBefore) - static_cast<double>(machine::MachineTimeNs() - machineBefore);
    if (c.held) {
      heldMs += c.awayMs;
      EXPECT_EQ(world.pauses, (std::vector<bool>{true, false}));
      EXPECT_NEAR(gap, static_cast<double>(c.awayMs * kMs), 2.0 * kPeriod);
      EXPECT_TRUE(std::any_of(world.presents.begin(), world.presents.end(), [](const Present& p) { return p.paused; }));
    } else {
      EXPECT_TRUE(world.pauses.empty());
      EXPECT_NEAR(gap, 0, 2.0 * kPeriod);
    }
    EXPECT_LE(lead, static_cast<std::int64_t>(kMs + 1000));  // the answer to the key wait's key
  }
  // Each pause is recorded as the wall time that machine time let go, and only once.
  const std::vector<std::string> lags = Recorded("lag");
  ASSERT_EQ(lags.size(), 2u);
  EXPECT_NEAR(LagMs(lags[0]) + LagMs(lags[1]), static_cast<double>(heldMs), 2.0 * kPeriod / kMs);
}

TEST_F(SyncTest, AnEndRequestedRunsThroughWithoutWaiting) {
  Run(200 * kMs);
  world.waits = 0;
  world.presents.clear();
  machine::host::RequestQuit(0);
  Run(machine::MachineTimeNs() + 2000 * kMs);
  EXPECT_EQ(world.waits, 0);
  EXPECT_TRUE(world.presents.empty());
}

}  // namespace
}  // namespace hosts::sdl

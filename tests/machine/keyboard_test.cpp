/*
 * Feeds keys to the machine directly, by name and by script, and checks the codes, the order and
 * the machine time at which a program sees them. Key names and scripts turn into character and
 * scan code pairs; the headless host delivers scripted pairs into the same buffer that PushKey
 * fills, and KeyPressed and ReadKey take them from there. Time is simulated, so the timing tests
 * compare exact nanoseconds or bounds of a few bus cycles.
 */
#include <gtest/gtest.h>

#include "machine/clock.h"
#include "hosts/headless/host.h"
#include "machine/keyboard.h"
#include "hosts/keymap.h"
#include "machine/runtime.h"
#include "test_machine.h"

namespace {

// A key with character 0 takes two reads, first 0 and then the scan code, while an ordinary key
// takes one and its scan code is not returned.
TEST(Keyboard, ExtendedKeyGivesZeroThenItsScanCode) {
  testing_support::TestMachine machine;
  EXPECT_FALSE(machine::KeyPressed());
  ASSERT_TRUE(machine::PushKey(0, machine::kScanLeft));
  ASSERT_TRUE(machine::PushKey('a', 30));
  EXPECT_TRUE(machine::KeyPressed());
  EXPECT_EQ(machine::ReadKey(), 0);
  // The second code still counts as a waiting key.
  EXPECT_TRUE(machine::KeyPressed());
  EXPECT_EQ(machine::ReadKey(), 75);
  EXPECT_EQ(machine::ReadKey(), 'a');
  EXPECT_FALSE(machine::KeyPressed());
}

TEST(Keyboard, TypeAheadHoldsFifteenKeysAndDropsTheRest) {
  testing_support::TestMachine machine;
  constexpr int kPcTypeAhead = 15;  // the BIOS ring of 16 words keeps one free
  for (int i = 0; i < kPcTypeAhead; ++i) {
    EXPECT_TRUE(machine::PushKey(static_cast<std::uint8_t>('a' + i), 0)) << "key " << i + 1;
  }
  EXPECT_FALSE(machine::PushKey('z', 0)) << "the 16th key is dropped";
  // The refused key must leave the fifteen already waiting as they were.
  EXPECT_EQ(machine::KeysInBuffer(), kPcTypeAhead);
  for (int i = 0; i < kPcTypeAhead; ++i) EXPECT_EQ(machine::ReadKey(), 'a' + i);
  EXPECT_EQ(machine::KeysInBuffer(), 0);
  // Room again once a key is read, also across the ring's end.
  for (int i = 0; i < kPcTypeAhead; ++i) ASSERT_TRUE(machine::PushKey(static_cast<std::uint8_t>('A' + i), 0));
  EXPECT_EQ(machine::ReadKey(), 'A');
  // One read frees exactly one place, so this key fits and the next does not.
  EXPECT_TRUE(machine::PushKey('y', 0));
  EXPECT_FALSE(machine::PushKey('z', 0));
  EXPECT_EQ(machine::KeysInBuffer(), kPcTypeAhead);
}

// Polling has to cost time; otherwise a loop waiting for a key would never move the machine's
// clock.
TEST(Keyboard, KeyTestCostsOneBusCycle) {
  testing_support::TestMachine machine;
  const std::uint64_t before = machine::MachineTimeNs();
  machine::KeyPressed();
  EXPECT_EQ(machine::MachineTimeNs() - before, machine::kBusCycleNs);
}

TEST(KeyNames, MapToPcCodes) {
  struct Case {
    const char* name;
    int character;
    int scan;
  };
  // Keys without a character have 0 there and are told apart by scan code. Ctrl with a letter
  // gives its place in the alphabet, 1 for A and 26 for Z, and keeps the letter's scan code. The
  // names written as two bytes are single UTF-8 letters, with scan code 0.
  const Case cases[] = {
      {"Enter", 13, 28}, {"Esc", 27, 1},   {"Space", 32, 57},  {"Backspace", 8, 14}, {"Tab", 9, 15},
      {"Up", 0, 72},     {"Down", 0, 80},  {"Left", 0, 75},    {"Right", 0, 77},     {"Home", 0, 71},
      {"End", 0, 79},    {"PgUp", 0, 73},  {"PgDn", 0, 81},    {"Ins", 0, 82},       {"Del", 0, 83},
      {"F1", 0, 59},     {"F10", 0, 68},   {"Ctrl+A", 1, 30},  {"Ctrl+Z", 26, 44},   {"K", 'K', 37},
      {"p", 'p', 25},    {"\xc3\xa4", 132, 0}, {"\xc3\x85", 143, 0}, {"7", '7', 8},
  };
  for (const Case& c : cases) {
    hosts::KeyCode code;
    ASSERT_TRUE(hosts::KeyFromName(c.name, code)) << c.name;
    EXPECT_EQ(code.character, c.character) << c.name;
    EXPECT_EQ(code.scan, c.scan) << c.name;
  }
  // Names must match whole: "Esc" is known but "Escape" is not, and two letters are not a key.
  for (const char* bad : {"", "F11", "Ctrl+1", "ab", "Escape", "\xe2\x82\xac"}) {
    hosts::KeyCode code;
    EXPECT_FALSE(hosts::KeyFromName(bad, code)) << bad;
  }
}

TEST(KeyScript, ParsesWaitsKeysAndTexts) {
  std::vector<hosts::headless::ScriptedKey> keys;
  std::string error;
  ASSERT_TRUE(hosts::headless::ParseKeyScript("# a comment\n\nwait 100\nkey Up\nwait 5\nwait 7\ntext h\xc3\xa4\nkey Enter\n",
                                       keys, error))
      << error;
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].waitMs, 100u);
  EXPECT_EQ(keys[0].scan, 72);
  // Waits in a row add up, 5 + 7 = 12, and go to the next key.
  EXPECT_EQ(keys[1].waitMs, 12u);
  EXPECT_EQ(keys[1].character, 'h');
  // Only the first key of a text carries the wait; the letters after it follow with 0.
  EXPECT_EQ(keys[2].waitMs, 0u);
  EXPECT_EQ(keys[2].character, 132);
  EXPECT_EQ(keys[3].character, 13);
  ASSERT_TRUE(hosts::headless::ParseKeyScript("wait 2591999999\nwait 1\nkey Up\n", keys, error)) << error;
  // 2591999999 + 1 is exactly the 30-day limit, which is still allowed. Looking at the last key
  // works whether or not the parser empties the vector first.
  EXPECT_EQ(keys.back().waitMs, 2'592'000'000u);
}

TEST(KeyScript, ReportsTheLineOfAMistake) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"key Up\nkey Nope\n", "line 2"},
      {"wait x\n", "line 1"},
      {"\n\njump 3\n", "line 3"},
      {"text\n", "line 1"},
      // Waits add up in 64 bits to at most 30 days, the longest a recording holds.
      {"wait 999999999\nkey Up\nwait 999999999\nwait 999999999\nkey Up\n", "line 4: the waits come to more than 2592000000 ms"},
      {"wait 9999999999\nkey Up\n", "line 1: the waits come to more than"},
      {"wait 000000000000000000000000000000000000000000099999999999999999999\nkey Up\n", "line 1: the waits come to more than"},
  };
  for (const Case& c : cases) {
    std::vector<hosts::headless::ScriptedKey> keys;
    std::string error;
    EXPECT_FALSE(hosts::headless::ParseKeyScript(c.script, keys, error)) << c.script;
    // Only a part of the message is looked for, so its other wording may change.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(HeadlessHost, WaitsCountFromTheReadOfThePreviousKey) {
  hosts::headless::HeadlessConfig config;
  // Each entry is the wait in ms, the character and the scan code.
  config.keys = {{100, 'a', 30}, {0, 'b', 48}, {50, 'c', 46}};
  testing_support::TestMachine machine(config);
  // The first key comes 100 ms after the start; the second with it.
  EXPECT_EQ(machine::ReadKey(), 'a');
  EXPECT_EQ(machine::MachineTimeNs(), 100'000'000u);
  // 'b' has a wait of 0, so it is in the buffer as soon as 'a' has been read.
  EXPECT_EQ(machine::KeysInBuffer(), 1);
  // Busy for 30 ms before reading 'b': 'c' is due 50 ms after that read.
  while (machine::MachineTimeNs() < 130'000'000u) machine::BusCycle();
  EXPECT_EQ(machine::ReadKey(), 'b');
  const std::uint64_t readB = machine::MachineTimeNs();
  EXPECT_EQ(machine::ReadKey(), 'c');
  // Counted from the read of 'b' and not from its arrival 30 ms earlier, which would give 150 ms
  // instead of 180.
  EXPECT_EQ(machine::MachineTimeNs(), readB + 50'000'000u);
}

TEST(HeadlessHost, KeysArriveWhileTheProgramIsBusy) {
  hosts::headless::HeadlessConfig config;
  config.keys = {{20, 0, 72}};
  testing_support::TestMachine machine(config);
  std::uint64_t seen = 0;
  while (!machine::KeyPressed()) seen = machine::MachineTimeNs();
  // seen is the time after the last poll that found nothing. The poll that finds the key ends one
  // bus cycle later, so that sum must reach 20 ms, while seen itself may pass it by less than two
  // cycles.
  EXPECT_GE(seen + machine::kBusCycleNs, 20'000'000u);
  EXPECT_LT(seen, 20'000'000u + 2 * machine::kBusCycleNs);
}

TEST(HeadlessHost, UsedUpScriptEndsTheRunWithStatus125) {
  // Runs in a child process, since the machine ends the program. No keys are configured, so the
  // first read already finds the script used up. The program halts with 0, yet the status must be
  // kInputEndedStatus, so a run short of input does not look like a success.
  EXPECT_EXIT(
      {
        testing_support::TestMachine machine;
        machine::ReadKey();
        // The read returns Esc at once and the program is asked to end.
        if (machine::QuitRequested()) machine::Halt(0);
        machine::Halt(1);
      },
      ::testing::ExitedWithCode(machine::kInputEndedStatus), "key script is used up");
}

}  // namespace

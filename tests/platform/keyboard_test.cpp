/*
 * Checks the path of a key from its name or script line, through the type-ahead buffer, to the
 * program that reads it. Some tests fill the buffer directly with PushKey; the headless host tests
 * give the machine a list of timed keys, which it delivers as machine time passes. KeyPressed
 * costs machine time and ReadKey can wait for a key that is still due, so reading and polling
 * themselves bring later keys nearer.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/runtime.h"
#include "test_machine.h"

namespace {

TEST(Keyboard, ExtendedKeyGivesZeroThenItsScanCode) {
  testing_support::TestMachine machine;
  EXPECT_FALSE(platform::KeyPressed());
  ASSERT_TRUE(platform::PushKey(0, platform::kScanLeft));
  ASSERT_TRUE(platform::PushKey('a', 30));
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 0);
  // The second code still counts as a waiting key.
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_EQ(platform::ReadKey(), 75);
  EXPECT_EQ(platform::ReadKey(), 'a');
  EXPECT_FALSE(platform::KeyPressed());
}

TEST(Keyboard, TypeAheadHoldsFifteenKeysAndDropsTheRest) {
  testing_support::TestMachine machine;
  for (int i = 0; i < platform::kTypeAheadSize; ++i) {
    EXPECT_TRUE(platform::PushKey(static_cast<std::uint8_t>('a' + i), 0));
  }
  // The buffer is full after 'a' to 'o'. The new key is refused and the ones already waiting stay
  // in order.
  EXPECT_FALSE(platform::PushKey('z', 0));
  for (int i = 0; i < platform::kTypeAheadSize; ++i) EXPECT_EQ(platform::ReadKey(), 'a' + i);
  EXPECT_EQ(platform::KeysInBuffer(), 0);
}

// A loop that does nothing but poll for a key relies on this cost: without it machine time would
// stand still and a scripted key would never fall due.
TEST(Keyboard, KeyTestCostsOneBusCycle) {
  testing_support::TestMachine machine;
  const std::uint64_t before = platform::MachineTimeNs();
  platform::KeyPressed();
  EXPECT_EQ(platform::MachineTimeNs() - before, platform::kBusCycleNs);
}

TEST(KeyNames, MapToPcCodes) {
  struct Case {
    const char* name;
    int character;
    int scan;
  };
  // Keys without a character have character 0 and are told apart by scan code. Ctrl with a letter
  // gives its place in the alphabet, so Ctrl+Z is 26, with the letter's own scan code. The names
  // are UTF-8 but the characters are PC codes: the two bytes of a-umlaut become the single code
  // 132, with scan code 0.
  const Case cases[] = {
      {"Enter", 13, 28}, {"Esc", 27, 1},   {"Space", 32, 57},  {"Backspace", 8, 14}, {"Tab", 9, 15},
      {"Up", 0, 72},     {"Down", 0, 80},  {"Left", 0, 75},    {"Right", 0, 77},     {"Home", 0, 71},
      {"End", 0, 79},    {"PgUp", 0, 73},  {"PgDn", 0, 81},    {"Ins", 0, 82},       {"Del", 0, 83},
      {"F1", 0, 59},     {"F10", 0, 68},   {"Ctrl+A", 1, 30},  {"Ctrl+Z", 26, 44},   {"K", 'K', 37},
      {"p", 'p', 25},    {"\xc3\xa4", 132, 0}, {"\xc3\x85", 143, 0}, {"7", '7', 8},
  };
  for (const Case& c : cases) {
    platform::KeyCode code;
    ASSERT_TRUE(platform::KeyFromName(c.name, code)) << c.name;
    EXPECT_EQ(code.character, c.character) << c.name;
    EXPECT_EQ(code.scan, c.scan) << c.name;
  }
  // The last name is the euro sign, one valid UTF-8 character that has no PC code. "ab" fails
  // because it is neither a key name nor a single character.
  for (const char* bad : {"", "F11", "Ctrl+1", "ab", "Escape", "\xe2\x82\xac"}) {
    platform::KeyCode code;
    EXPECT_FALSE(platform::KeyFromName(bad, code)) << bad;
  }
}

TEST(KeyScript, ParsesWaitsKeysAndTexts) {
  std::vector<platform::ScriptedKey> keys;
  std::string error;
  ASSERT_TRUE(platform::ParseKeyScript("# a comment\n\nwait 100\nkey Up\nwait 5\nwait 7\ntext h\xc3\xa4\nkey Enter\n",
                                       keys, error))
      << error;
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].waitMs, 100u);
  EXPECT_EQ(keys[0].scan, 72);
  // Waits in a row add up, 5 + 7 = 12, and belong to the next key.
  EXPECT_EQ(keys[1].waitMs, 12u);
  EXPECT_EQ(keys[1].character, 'h');
  // A text line becomes one key per character, and only its first key carries the wait before it.
  EXPECT_EQ(keys[2].waitMs, 0u);
  EXPECT_EQ(keys[2].character, 132);
  EXPECT_EQ(keys[3].character, 13);
}

TEST(KeyScript, ReportsTheLineOfAMistake) {
  struct Case {
    const char* script;
    const char* message;
  };
  // Blank lines count towards the line number, as the third script shows, and a text line without
  // any text is a mistake.
  const Case cases[] = {
      {"key Up\nkey Nope\n", "line 2"},
      {"wait x\n", "line 1"},
      {"\n\njump 3\n", "line 3"},
      {"text\n", "line 1"},
  };
  for (const Case& c : cases) {
    std::vector<platform::ScriptedKey> keys;
    std::string error;
    EXPECT_FALSE(platform::ParseKeyScript(c.script, keys, error)) << c.script;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(HeadlessHost, WaitsCountFromTheReadOfThePreviousKey) {
  platform::HeadlessConfig config;
  config.keys = {{100, 'a', 30}, {0, 'b', 48}, {50, 'c', 46}};
  testing_support::TestMachine machine(config);
  // The first key comes 100 ms after the start; the second with it.
  EXPECT_EQ(platform::ReadKey(), 'a');
  EXPECT_EQ(platform::MachineTimeNs(), 100'000'000u);
  // 'b' has a wait of 0 after 'a', so reading 'a' makes it due at once and it is already in the
  // buffer.
  EXPECT_EQ(platform::KeysInBuffer(), 1);
  // Busy for 30 ms before reading 'b': 'c' is due 50 ms after that read.
  while (platform::MachineTimeNs() < 130'000'000u) platform::BusCycle();
  EXPECT_EQ(platform::ReadKey(), 'b');
  const std::uint64_t readB = platform::MachineTimeNs();
  EXPECT_EQ(platform::ReadKey(), 'c');
  // 'c' comes about 180 ms after the start, not 150, because its wait runs from the read of 'b'
  // and not from its arrival.
  EXPECT_EQ(platform::MachineTimeNs(), readB + 50'000'000u);
}

TEST(HeadlessHost, KeysArriveWhileTheProgramIsBusy) {
  platform::HeadlessConfig config;
  config.keys = {{20, 0, 72}};
  testing_support::TestMachine machine(config);
  // Holds the time after the last test that found no key. The successful test ends one bus cycle
  // later, so that sum must reach 20 ms, while seen itself may pass it by less than two cycles.
  std::uint64_t seen = 0;
  while (!platform::KeyPressed()) seen = platform::MachineTimeNs();
  EXPECT_GE(seen + platform::kBusCycleNs, 20'000'000u);
  EXPECT_LT(seen, 20'000'000u + 2 * platform::kBusCycleNs);
}

// The default machine has no scripted keys, so the first read already finds the script used up.
// The program then halts with 0, yet the process must end with kInputEndedStatus, so that a run
// cut short is not taken for a normal end. Halt(1) is reached only if no request to quit was made.
TEST(HeadlessHost, UsedUpScriptEndsTheRunWithStatus125) {
  EXPECT_EXIT(
      {
        testing_support::TestMachine machine;
        platform::ReadKey();
        // The read returns Esc at once and the program is asked to end.
        if (platform::QuitRequested()) platform::Halt(0);
        platform::Halt(1);
      },
      ::testing::ExitedWithCode(platform::kInputEndedStatus), "key script is used up");
}

}  // namespace

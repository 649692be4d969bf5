// The host's switches taken off the command line, the program's own arguments left in order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hosts/switches.h"

namespace hosts {
namespace {

using Words = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

// What one call of TakeSwitches left behind, copied out of the argument array so that it outlives
// that array.
struct Taken {
  HostSwitches switches;
  Words rest;  // argv[1..argc) afterwards
  // True if argv[argc] is still null after the call and argv[0] still names the program.
  bool nullEnded = false;
};

// Builds an argument array such as main receives: the program's name first, then the words, then a
// null. The words are copied because TakeSwitches gets writable char pointers.
Taken Take(const Words& words) {
  std::vector<std::string> storage = words;
  storage.insert(storage.begin(), "vaskaro");
  std::vector<char*> argv;
  // The pointers are taken after the insert above, which may move the strings and would leave
  // earlier pointers dangling.
  for (std::string& w : storage) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());
  Taken t;
  t.switches = TakeSwitches(argc, argv.data());
  for (int i = 1; i < argc; ++i) t.rest.emplace_back(argv[static_cast<std::size_t>(i)]);
  // argc is the reduced count by now, so the null must have moved down with the words that were
  // kept.
  t.nullEnded = argv[static_cast<std::size_t>(argc)] == nullptr && std::string(argv[0]) == "vaskaro";
  return t;
}

TEST(TakeSwitches, LeavesTheProgramOnlyItsOwnArguments) {
  const struct {
    Words args;
    Words rest;
    Settings settings;
  } cases[] = {
      {{}, {}, {}},
      {{"/top10"}, {"/top10"}, {}},
      {{"--fullscreen", "/top10"}, {"/top10"}, {{"fullscreen", "1"}}},
      {{"/top10", "--scale", "2", "other"}, {"/top10", "other"}, {{"scale", "2"}}},
      {{"--scale=3", "--window"}, {}, {{"scale", "3"}, {"fullscreen", "0"}}},
      // After "--" everything is the program's, a switch's name too.
      {{"--window", "--", "--fullscreen", "/top10"}, {"--fullscreen", "/top10"}, {{"fullscreen", "0"}}},
      // Words that are no switch stay where they were: the game decides what they mean.
      {{"-x", "--frobnicate", "/TOP10", "-"}, {"-x", "--frobnicate", "/TOP10", "-"}, {}},
  };
  // In "/top10 --scale 2 other" the 2 leaves along with its switch, so the rest is "/top10 other"
  // and settings holds scale = 2. Settings keep the order of the command line.
  for (const auto& c : cases) {
    const Taken t = Take(c.args);
    EXPECT_EQ(t.rest, c.rest) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.switches.settings, c.settings) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(t.nullEnded);
    EXPECT_EQ(t.switches.error, "");
    EXPECT_FALSE(t.switches.help || t.switches.version);
  }
}

TEST(TakeSwitches, HelpVersionAndUnknownSwitches) {
  const Taken help = Take({"/top10", "-h"});
  EXPECT_TRUE(help.switches.help);
  EXPECT_EQ(help.rest, Words{"/top10"});
  EXPECT_TRUE(Take({"--help"}).switches.help);
  const Taken version = Take({"--version"});
  EXPECT_TRUE(version.switches.version);
  EXPECT_FALSE(version.switches.help);
  // A word with one dash, such as -q, is not reported as unknown. One with two dashes is, whole,
  // with its "=1".
  EXPECT_EQ(Take({"--fulscreen", "-q", "--x=1"}).switches.unknown, (Words{"--fulscreen", "--x=1"}));
  EXPECT_EQ(Take({"--", "--help"}).switches.help, false);
}

TEST(TakeSwitches, ASwitchWithoutItsValueIsAnError) {
  EXPECT_EQ(Take({"--scale"}).switches.error, "--scale needs a value");
  EXPECT_EQ(Take({"--fullscreen=1"}).switches.error, "--fullscreen takes no value");
  const Taken t = Take({"--scale", "x"});  // the value's meaning is the settings' to judge
  EXPECT_EQ(t.switches.error, "");
  EXPECT_EQ(t.switches.settings, (Settings{{"scale", "x"}}));
  // typed holds the switch as it was written, without the value.
  EXPECT_EQ(t.switches.typed, Words{"--scale"});
}

}  // namespace
}  // namespace hosts

#include <gtest/gtest.h>

#include <string>

#include "hosts/replay.h"
#include "hosts/sha256.h"
#include "machine/clock.h"

namespace {

using hosts::replay::EventKind;
using hosts::replay::ParseRecording;
using hosts::replay::Recording;

TEST(Sha256, MatchesTheStandardsTestVectors) {
  EXPECT_EQ(hosts::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hosts::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hosts::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million 'a' fed in uneven pieces crosses many block boundaries.
  hosts::Sha256 h;
  const std::string piece(997, 'a');
  std::size_t fed = 0;
  while (fed + piece.size() <= 1'000'000) {
    h.Update(piece);
    fed += piece.size();
  }
  h.Update(std::string(1'000'000 - fed, 'a'));
  EXPECT_EQ(h.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

const std::string kSha(64, 'a');

std::string Sample() {
  return "vaskaro-recording 1\n"
         "# a comment\n"
         "machine heap=65536 cpu=286 timeslice=off\n"
         "start 23:59:58.50\n"
         "arg top10\n"
         "arg two\\x20words\\x23\n"
         "scores 100\\r\\n\n"
         "scores Nimi\\x84\\r\\n\n"
         "data VASKARO.PAL " + kSha + "\n"
         "data tolpi1.PCX missing\n"
         "\n"
         "key 300000000 13 28  # Enter\n"
         "advance 400000000 900000000\n"
         "key 900000000 0 72  # Up\n"
         "lag 950000000 70000000\n"
         "quit 960000000 0\n"
         "end 1000000000 125 5\n"
         "scores-sha256 missing\n"
         "frame-sha256 " + kSha + "\n";
}

TEST(Recording, ReadsEveryKindOfLineAndWritesTheSameBack) {
  Recording r;
  std::string error;
  ASSERT_TRUE(ParseRecording(Sample(), r, error)) << error;
  EXPECT_EQ(r.machine.heapSize, 65536u);
  EXPECT_TRUE(r.machine.cpu286);
  EXPECT_FALSE(r.machine.timeSliceService);
  EXPECT_EQ(r.machine.pc, machine::Pc::kUnlimited);  // made before the presets: none named
  EXPECT_EQ(r.machine.startHundredths, ((23u * 60 + 59) * 60 + 58) * 100 + 50);
  EXPECT_EQ(r.args, (std::vector<std::string>{"top10", "two words#"}));
  EXPECT_TRUE(r.scoresFound);
  EXPECT_EQ(r.scores, "100\r\nNimi\x84\r\n");
  ASSERT_EQ(r.data.size(), 2u);
  EXPECT_EQ(r.data[1].second, "missing");
  ASSERT_EQ(r.events.size(), 5u);
  EXPECT_EQ(r.events[0].kind, EventKind::Key);
  EXPECT_EQ(r.events[0].character, 13);
  EXPECT_EQ(r.events[0].line, 12);
  EXPECT_EQ(r.events[1].kind, EventKind::Advance);
  EXPECT_EQ(r.events[1].value, 900000000u);
  EXPECT_EQ(r.events[2].scan, 72);
  EXPECT_EQ(r.events[3].kind, EventKind::Lag);
  EXPECT_EQ(r.events[4].kind, EventKind::Quit);
  EXPECT_EQ(r.endNs, 1000000000u);
  EXPECT_EQ(r.endStatus, 125);
  EXPECT_EQ(r.scoresSha, "missing");

  Recording again;
  ASSERT_TRUE(ParseRecording(hosts::replay::FormatRecording(r), again, error)) << error;
  EXPECT_EQ(hosts::replay::FormatRecording(again), hosts::replay::FormatRecording(r));
  EXPECT_EQ(again.scores, r.scores);
  EXPECT_EQ(again.args, r.args);

  // A score file whose text is the word for a missing one stays a file.
  r.scores = "missing";
  ASSERT_TRUE(ParseRecording(hosts::replay::FormatRecording(r), again, error)) << error;
  EXPECT_TRUE(again.scoresFound);
  EXPECT_EQ(again.scores, "missing");
}

TEST(Recording, NamesItsPcPresetInTheMachineLine) {
  const auto withPc = [](const std::string& pc) {
    std::string text = Sample();
    const std::string from = "timeslice=off";
    return text.replace(text.find(from), from.size(), from + " pc=" + pc);
  };
  struct Case {
    std::string name;
    machine::Pc pc;
  };
  const Case cases[] = {{"386sx-16", machine::Pc::k386sx16},     {"386dx-33", machine::Pc::k386dx33},
                        {"486dx2-66", machine::Pc::k486dx2_66},   {"pentium-90", machine::Pc::kPentium90},
                        {"unlimited", machine::Pc::kUnlimited}};
  for (const Case& c : cases) {
    Recording r;
    std::string error;
    ASSERT_TRUE(ParseRecording(withPc(c.name), r, error)) << error;
    EXPECT_EQ(r.machine.pc, c.pc) << c.name;
    const std::string text = hosts::replay::FormatRecording(r);
    EXPECT_NE(text.find("machine heap=65536 cpu=286 timeslice=off pc=" + c.name + "\n"), std::string::npos) << text;
  }
}

TEST(Recording, RefusesWhatIsNotValidNamingTheLine) {
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string s = Sample();
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "line 1: the recording is empty"},
      {replace(s, "vaskaro-recording 1", "vaskaro-recording 2"), "line 1: recording version 2 is not supported"},
      {replace(s, "vaskaro-recording 1", "a shopping list"), "line 1: not a Vaskaro recording"},
      {replace(s, "cpu=286", "cpu=486"), "line 3: cpu must be"},
      {replace(s, "timeslice=off", "timeslice=off pc=8086"), "line 3: pc must be one of"},
      {replace(s, "timeslice=off", "timeslice=off 486dx2-66"), "line 3: pc must be one of"},
      {replace(s, "timeslice=off", "timeslice=off pc=486dx2-66 pc=486dx2-66"), "line 3: machine needs"},
      {replace(s, "start 23:59:58.50", "start 24:00:00.00"), "line 4: start needs"},
      {replace(s, "Nimi\\x84", "Nimi\\x8"), "line 8: bad escape"},
      {replace(s, "key 900000000 0 72", "key 900000000 0 256"), "line 14: a key needs two codes"},
      {replace(s, "key 900000000 0 72", "key 899999999 0 72"), "line 14: machine time goes back"},
      {replace(s, "advance 400000000 900000000", "advance 400000000 400000000"), "line 13: advance needs a later"},
      {replace(s, "key 300000000 13 28  # Enter\n", ""), "line 16: the end line counts 5 events, the recording has 4"},
      {replace(s, "start 23:59:58.50\n", ""), "line 11: no start line"},
      {replace(s, "arg top10\n", "key 1 2 3\narg top10\n"), "line 6: 'arg' after the first event"},
      {replace(s, "quit 960000000 0", "jump 960000000 0"), "line 16: unknown line 'jump'"},
      {s.substr(0, s.find("scores-sha256")), "line 18: the recording is cut short"},
      {s + "key 1000000001 1 2\n", "line 20: text after the end"},
  };
  for (const Case& c : cases) {
    Recording r;
    std::string error;
    EXPECT_FALSE(ParseRecording(c.text, r, error)) << c.error;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }
}

}  // namespace

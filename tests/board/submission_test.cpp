// What the board reads from a recording before it stores it, and the marks it gives input
// that looks machine-made.
#include <gtest/gtest.h>

#include "board/submission.h"

namespace {

using namespace board;

// Sixty-four characters is the length of a SHA-256 in hex. The same value stands for every data
// file, so a test that changes one hash makes just that file differ.
const std::string kSha(64, 'a');
const std::map<std::string, std::string> kData = {
    {"VASKARO.PAL", kSha}, {"tolpi1.PCX", kSha}, {"tolpi2.pcx", kSha}, {"tolpi3.pcx", kSha}};

// A recording with the given lines between its header and its end.
std::string Recording(const std::vector<std::string>& events, const std::string& machine = "machine heap=512000 cpu=386 timeslice=on",
                      const std::string& palette = kSha) {
  // The fixed start of 12:00:00.00 is what the first test expects back, counted in hundredths of a
  // second.
  std::string text = "vaskaro-recording 2\n" + machine + "\nstart 12:00:00.00\nsession abcdefghijklmnop_-0123\n"
                     "scores 0\\r\\n\ndata VASKARO.PAL " + palette + "\n";
  for (const char* name : {"tolpi1.PCX", "tolpi2.pcx", "tolpi3.pcx"}) text += std::string("data ") + name + " " + kSha + "\n";
  std::uint64_t last = 0;
  for (const std::string& e : events) {
    text += e + "\n";
    // Takes the number after the event's first space; stoull stops at the space that follows it.
    // Every event must therefore read "word number ...", or stoull throws. The end line gets the
    // last event's time plus one, so it falls after that event, and with no events it is 1.
    last = std::stoull(e.substr(e.find(' ') + 1));
  }
  return text + "end " + std::to_string(last + 1) + " 0 " + std::to_string(events.size()) + "\nscores-sha256 " + kSha +
         "\nframe-sha256 " + kSha + "\n";
}

// Steering keys `gapMs` apart, `count` of them.
std::vector<std::string> Turns(int count, int gapMs) {
  static const char* kTurns[] = {"0 72", "0 77", "0 80", "0 75"};
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    // Times are in nanoseconds and begin at one second. Turns(3, 500) gives 1000000000, 1500000000
    // and 2000000000, with the keys "0 72", "0 77" and "0 80". The product is taken in 64 bits,
    // since 59 gaps of 400 ms already exceed a 32-bit int.
    lines.push_back("key " + std::to_string(1'000'000'000ull + static_cast<std::uint64_t>(i) * gapMs * 1'000'000ull) + " " + kTurns[i % 4]);
  }
  return lines;
}

TEST(Submission, ReadsTheSessionStartPresetAndDataFiles) {
  Submission s;
  std::string error;
  ASSERT_TRUE(ReadSubmission(Recording(Turns(3, 500), "machine heap=512000 cpu=386 timeslice=on pc=386sx-16"), {}, kData, s, error))
      << error;
  EXPECT_EQ(s.recording.session, "abcdefghijklmnop_-0123");
  // An hour is 60 * 60 * 100 = 360000 hundredths.
  EXPECT_EQ(s.recording.machine.startHundredths, 12u * 360000u);
  EXPECT_EQ(s.pc, "386sx-16");
  EXPECT_EQ(s.sha256.size(), 64u);
  EXPECT_TRUE(s.refusal.empty());
  EXPECT_TRUE(s.flags.empty());

  // A data file with another hash does not make the read fail: the call returns true and the
  // reason is put in refusal. Reusing s also shows that the preset read before, 386sx-16, is
  // replaced.
  ASSERT_TRUE(ReadSubmission(Recording(Turns(3, 500), "machine heap=512000 cpu=386 timeslice=on", std::string(64, 'b')), {}, kData, s,
                             error));
  EXPECT_EQ(s.refusal, "data files not this build's: VASKARO.PAL");
  EXPECT_EQ(s.pc, "unlimited") << "a recording older than the presets";
}

TEST(Submission, RefusesWhatIsNotARecordingItTakes) {
  SubmissionLimits small;
  small.maxEvents = 5;
  small.maxBytes = 4096;
  const std::string good = Recording(Turns(3, 500));
  struct Case {
    const char* what;
    // The binary case passes its length, 22, because a plain C string would end at the NUL. The
    // header line takes bytes 0 to 19, so the NUL is byte 20, as the message says.
    std::string body;
    std::string error;
  } const cases[] = {
      {"binary", std::string("vaskaro-recording 1\n\x00\xff", 22), "not a recording: byte 20 is not text"},
      {"cut short", good.substr(0, good.size() / 2), "not a recording: line "},
      {"no recording", "GET / HTTP/1.1\r\n", "not a recording: line 1: not a Vaskaro recording"},
      {"too many events", Recording(Turns(6, 500)), "the recording has 6 events, more than 5"},
      {"too large", good + std::string(4096, '#'), "the recording is larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    Submission s;
    std::string error;
    EXPECT_FALSE(ReadSubmission(c.body, small, kData, s, error)) << c.what;
    // Only the start of the message is compared, so the cut-short case need not say in which line
    // the cut falls.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
  }
}

TEST(Submission, MarksTurnsFasterThanAPersonAcrossManyOfThem) {
  struct Case {
    // The pairs pin the limits from both sides: at 40 turns a gap of 99 ms is marked and 100 ms is
    // not, while at 20 ms 12 turns are marked and 9 are not.
    int turns, gapMs;
    bool flagged;
  } const cases[] = {
      {40, 30, true},   // a program's reaction
      {40, 99, true},
      {40, 100, false},  // a quick person
      {9, 20, false},    // a few quick turns in a row
      {12, 20, true},
  };
  for (const Case& c : cases) {
    Submission s;
    std::string error;
    ASSERT_TRUE(ReadSubmission(Recording(Turns(c.turns, c.gapMs)), {}, kData, s, error)) << error;
    EXPECT_EQ(!s.flags.empty(), c.flagged) << c.turns << " turns " << c.gapMs << " ms apart";
  }
  // Quick turns among many slow ones are a person's.
  std::vector<std::string> mixed = Turns(60, 400);
  // The slow turns end at 1 s + 59 * 400 ms = 24.6 s, so starting these at 60 s keeps the times
  // rising. Their 50 ms gaps are below the 100 ms limit, but there are only 11 of them among 71
  // gaps.
  for (int i = 0; i < 12; ++i) mixed.push_back("key " + std::to_string(60'000'000'000ull + i * 50'000'000ull) + " 0 72");
  Submission s;
  std::string error;
  ASSERT_TRUE(ReadSubmission(Recording(mixed), {}, kData, s, error)) << error;
  EXPECT_TRUE(s.flags.empty());
}

}  // namespace

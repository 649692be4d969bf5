/*
 * Checks recordings of game sessions, from their text to their playback, and the SHA-256 code. The
 * parser tests edit the text of Sample() and look at the struct, the formatted text or the error
 * that comes back. The playback tests record a small program in a child process, change one
 * property of the recording's text, play it in another child, and judge by the exit status and the
 * last line on standard error. Parent and children share the files in the fixture's directory; the
 * children are needed because the program ends its own process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hosts/headless/host.h"
#include "hosts/replay.h"
#include "hosts/sha256.h"
#include "machine/clock.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/runtime.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace {

using hosts::replay::EventKind;
using testing_support::ReadFile;
using testing_support::WriteFile;
using hosts::replay::ParseRecording;
using hosts::replay::Recording;

TEST(Sha256, MatchesTheStandardsTestVectors) {
  EXPECT_EQ(hosts::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hosts::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hosts::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million 'a' fed in uneven pieces crosses many block boundaries.
  hosts::Sha256 h;
  // 997 is no multiple of SHA-256's 64-byte block (15 blocks and 37 bytes), so the hash has to
  // carry a partial block from one Update to the next. 1003 pieces make 999991 bytes, which leaves
  // 9 for the last call.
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
         "data tolpi2.pcx " + kSha + "\n"
         "data tolpi3.pcx " + kSha + "\n"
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
  // The escapes are undone: \x20 becomes the space and \x23 the '#', which written plainly starts
  // a comment elsewhere in the sample.
  EXPECT_EQ(r.args, (std::vector<std::string>{"top10", "two words#"}));
  EXPECT_TRUE(r.scoresFound);
  // The two scores lines are joined with nothing between them. The score file's line ends come
  // from the escaped \r\n, and \x84 comes back as one raw byte.
  EXPECT_EQ(r.scores, "100\r\nNimi\x84\r\n");
  ASSERT_EQ(r.data.size(), 4u);
  EXPECT_EQ(r.data[1].second, "missing");
  ASSERT_EQ(r.events.size(), 5u);
  EXPECT_EQ(r.events[0].kind, EventKind::Key);
  EXPECT_EQ(r.events[0].character, 13);
  EXPECT_EQ(r.events[0].line, 14);
  EXPECT_EQ(r.events[1].kind, EventKind::Advance);
  // For an advance the first number is the time the wait starts and the value the time it ends,
  // here 0.4 and 0.9 s.
  EXPECT_EQ(r.events[1].value, 900000000u);
  EXPECT_EQ(r.events[2].scan, 72);
  EXPECT_EQ(r.events[3].kind, EventKind::Lag);
  EXPECT_EQ(r.events[4].kind, EventKind::Quit);
  EXPECT_EQ(r.endNs, 1000000000u);
  EXPECT_EQ(r.endStatus, 125);
  EXPECT_EQ(r.scoresSha, "missing");

  Recording again;
  ASSERT_TRUE(ParseRecording(hosts::replay::FormatRecording(r), again, error)) << error;
  // Two formatted texts are compared, not one with Sample(), whose comments and spacing need not
  // survive.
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
    // The preset is written out even when it is unlimited, which is also what a machine line
    // without pc= is read as.
    EXPECT_NE(text.find("machine heap=65536 cpu=286 timeslice=off pc=" + c.name + "\n"), std::string::npos) << text;
  }
}

TEST(Recording, NamesTheBoardSessionItWasPlayedFor) {
  const std::string token = "Oj_A-zYYixkt5ij4zrruiFHtyWOa56xAs7ViXR0SE8Y";
  // The session line came with version 2 of the format; version 1 does not know it.
  std::string text = Sample();
  text.replace(text.find("arg top10"), 0, "session " + token + "\n");
  Recording r;
  std::string error;
  EXPECT_FALSE(ParseRecording(text, r, error));
  EXPECT_EQ(error, "line 5: unknown line 'session'");
  text.replace(0, std::string("vaskaro-recording 1").size(), "vaskaro-recording 2");
  ASSERT_TRUE(ParseRecording(text, r, error)) << error;
  EXPECT_EQ(r.session, token);
  EXPECT_EQ(hosts::replay::FormatRecording(r).rfind("vaskaro-recording 2\n", 0), 0u);
  EXPECT_NE(hosts::replay::FormatRecording(r).find("\nstart 23:59:58.50\nsession " + token + "\n"), std::string::npos);
  // Without a session it is written as version 1, which every reader knows.
  r.session.clear();
  EXPECT_EQ(hosts::replay::FormatRecording(r).rfind("vaskaro-recording 1\n", 0), 0u);
  EXPECT_EQ(hosts::replay::FormatRecording(r).find("\nsession "), std::string::npos);
  // Both length and characters count. 5 and 129 characters are refused and 16 accepted; the second
  // token has 20 bytes, between those, so it is the control sequence that gets it refused.
  EXPECT_FALSE(hosts::replay::IsSessionToken("short"));
  EXPECT_FALSE(hosts::replay::IsSessionToken("abcdefghijklmnop\x1b[2J"));
  EXPECT_FALSE(hosts::replay::IsSessionToken(std::string(129, 'a')));
  EXPECT_TRUE(hosts::replay::IsSessionToken(std::string(16, 'a')));
}

TEST(Recording, RefusesWhatIsNotValidNamingTheLine) {
  // Edits the first occurrence. A pattern no longer in Sample() is reported as a failure, since
  // the case would otherwise test the unedited text.
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string s = Sample();
  // The cases about session lines need this header; under version 1 they would stop at an unknown
  // line instead.
  const std::string v2 = replace(s, "vaskaro-recording 1", "vaskaro-recording 2");
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string header = s.substr(0, s.find("key 300000000"));
  // With '#' and newline these lines have 4002 bytes, within the line limit of 4096, so it is the
  // size of the whole that stops the parser.
  std::string longLines;  // 4 KiB comment lines to past 16 MiB
  while (longLines.size() <= hosts::replay::kMaxRecordingBytes) longLines += "#" + std::string(4000, 'x') + "\n";
  std::string tooManyEvents = header;
  // The <= gives one event more than allowed. Their equal times are no error, as time may stand
  // still between events.
  for (std::size_t i = 0; i <= hosts::replay::kMaxEvents; ++i) tooManyEvents += "lag 0 0\n";
  const Case cases[] = {
      {"", "line 1: the recording is empty"},
      {replace(s, "vaskaro-recording 1", "vaskaro-recording 3"), "line 1: recording version 3 is not supported"},
      {replace(s, "vaskaro-recording 1", "vaskaro-recording 0"), "line 1: recording version 0 is not supported"},
      {replace(s, "vaskaro-recording 1", "a shopping list"), "line 1: not a Vaskaro recording"},
      {replace(s, "cpu=286", "cpu=486"), "line 3: machine cpu= needs 386 or 286"},
      {replace(s, "cpu=286", "cpu=286 cpu=386"), "line 3: machine setting cpu= given twice"},
      {replace(s, "timeslice=off", "timeslice=off turbo=on"), "line 3: unknown machine setting 'turbo=on'"},
      {replace(s, " timeslice=off", ""), "line 3: the machine line needs timeslice="},
      {replace(s, "start 23:59:58.50\n", "start 23:59:58.50\nmachine heap=1 cpu=386 timeslice=on\n"), "line 5: a second machine line"},
      {replace(s, "timeslice=off", "timeslice=off pc=8086"), "line 3: machine pc= needs one of"},
      {replace(s, "timeslice=off", "timeslice=off 486dx2-66"), "line 3: unknown machine setting '486dx2-66'"},
      {replace(s, "timeslice=off", "timeslice=off pc=486dx2-66 pc=486dx2-66"), "line 3: machine setting pc= given twice"},
      {replace(s, "start 23:59:58.50", "start 24:00:00.00"), "line 4: start needs"},
      {replace(v2, "arg top10\n", "session s3cr3t\narg top10\n"), "line 5: session needs a token"},
      {replace(v2, "arg top10\n", "session abcdefghijklmnopq\nsession abcdefghijklmnopq\narg top10\n"),
       "line 6: a second session line"},
      {replace(v2, "quit 960000000 0\n", "session abcdefghijklmnopq\n"), "line 18: 'session' after the first event"},
      {replace(s, "Nimi\\x84", "Nimi\\x8"), "line 8: bad escape"},
      {replace(s, "data tolpi3.pcx", "data FAKE.PCX"), "line 12: 'FAKE.PCX' is not a data file of the game"},
      {replace(s, "data tolpi3.pcx", "data tolpi2.pcx"), "line 12: a second data line for tolpi2.pcx"},
      {replace(s, "data tolpi3.pcx " + kSha + "\n", ""), "line 13: no data line for tolpi3.pcx"},
      {replace(s, "start 23:59:58.50\n", ""), "line 13: no start line before the first event"},
      {replace(s, "key 900000000 0 72", "key 900000000 0 256"), "line 16: a key needs two codes"},
      {replace(s, "key 900000000 0 72", "key 899999999 0 72"), "line 16: machine time goes back"},
      {replace(s, "advance 400000000 900000000", "advance 400000000 400000000"), "line 15: advance needs a later"},
      // Machine time stays far from the end of the 64-bit clock.
      {replace(s, "key 900000000 0 72", "key 2592000000000001 0 72"), "line 16: machine time 2592000000000001 ns is past the limit"},
      {replace(s, "advance 400000000 900000000", "advance 400000000 18446744073709551000"), "line 15: machine time 18446744073709551000 ns is past"},
      {replace(s, "end 1000000000", "end 2592000000000001"), "line 19: machine time 2592000000000001 ns is past"},
      // The end line counts the events, more or fewer.
      {replace(s, "key 300000000 13 28  # Enter\n", ""), "line 18: the end line counts 5 events, the recording has 4"},
      {replace(s, "quit 960000000 0", "key 950000000 1 2\nquit 960000000 0"), "line 20: the end line counts 5 events, the recording has 6"},
      {replace(s, "lag 950000000 70000000\n", "lag 950000000 70000000\narg x\n"), "line 18: 'arg' after the first event"},
      {replace(s, "quit 960000000 0", "jump 960000000 0"), "line 18: unknown line 'jump'"},
      {replace(s, "quit 960000000 0", "FAKE 9999"), "line 18: unknown line 'FAKE'"},
      // A text of the recording in a message has its control bytes escaped.
      {replace(s, "quit 960000000 0", "\x1b]0;replay\x07matched\r"), "line 18: unknown line '\\x1b]0;replay\\x07matched'"},
      {s.substr(0, s.find("scores-sha256")), "line 20: the recording is cut short"},
      {s + "key 1000000001 1 2\n", "line 22: text after the end"},
      // Limits of a line, of the file and of the events.
      {replace(s, "# a comment", "#" + std::string(hosts::replay::kMaxLineBytes, 'x')), "line 2: the line is longer than 4096 bytes"},
      {header + longLines, "the recording is larger than 16 MiB"},
      {tooManyEvents, "more than 1000000 events"},
  };
  for (const Case& c : cases) {
    Recording r;
    std::string error;
    EXPECT_FALSE(ParseRecording(c.text, r, error)) << c.error;
    // Part of the message is enough here, but the next two checks look at the whole of it: it
    // opens with a line number, and raw control bytes, which a terminal would act on, do not reach
    // it.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    EXPECT_EQ(error.find_first_of("\x1b\x07\r"), std::string::npos) << error;
  }
}

}  // namespace

// ---- Playback ------------------------------------------------------------------------------

// In place of the game, a small program: colour 1 of the DAC from the score file's first
// byte, one more pixel for every key until Esc (or the keys run out), some work, and the
// score file rewritten at the end.
[[noreturn]] void TinyProgram() {
  machine::SetVideoMode(machine::kMode13h);
  char first = 0;
  std::ifstream("vaskaro.dat", std::ios::binary).get(first);
  machine::OutPort(machine::kDacWriteIndexPort, 1);
  // After the index the DAC takes red, green and blue in three writes of 6 bits. An 'A' (65) in
  // the score file gives 65 & 63 = 1 for red and a 'B' (66) gives 2, so another first letter
  // changes the palette without touching a pixel.
  for (int c = 0; c < 3; ++c) machine::OutPort(machine::kDacDataPort, static_cast<std::uint8_t>(c == 0 ? first & 63 : 0));
  int x = 0;
  machine::Frame()[x++] = 1;
  while (machine::ReadKey() != machine::kCharEsc) machine::Frame()[x++] = 1;
  for (int i = 0; i < 100; ++i) machine::BusCycle();
  std::ofstream("vaskaro.dat", std::ios::binary) << "saved\r\n";
  machine::Halt(0);
}

struct ChildRun {
  int status = -1;     // the exit status, -1 when a signal ended it
  std::string stderrText;
  std::string LastLine() const {
    // For "a\nbc\n" the last character that is no newline is at 3 and the newline before it at 1,
    // so the result is the two characters from 2, "bc". Text of newlines alone gives an empty
    // string.
    const std::size_t end = stderrText.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = stderrText.rfind('\n', end);
    return stderrText.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
  }
};

// Runs `body`, which ends the process, in a child of its own; its standard error is kept.
template <typename Body>
ChildRun InChild(Body body) {
  // fork copies what is still in the stdio buffers, and both processes could then write it, so
  // they are emptied first.
  std::fflush(nullptr);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    // Standard error is the pipe from here on. Should the body return after all, _Exit keeps the
    // child from going on with the parent's tests and exit handlers.
    body();
    std::_Exit(99);
  }
  ::close(fds[1]);
  // The parent has closed its writing end, so read reports the end once the child is gone. Reading
  // comes before waitpid because a child that writes more than the pipe holds would block while
  // the parent waits for it.
  ChildRun run;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) run.stderrText.append(chunk, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // After a signal there is no exit status; run.status keeps its -1, which no real status equals.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// Sets up a new directory with game, which holds made-up data files and a score table, and an
// empty tmp. Record and Play hand the session on through files here and do their work in children,
// so the test process keeps its working directory and machine state.
class Playback : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vaskaro-replay-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::filesystem::create_directory(dir_ / "game");
    // TMPDIR points here, so a temporary game directory that a playback leaves behind shows up as
    // an entry. Being empty, it also serves as a data directory with its files missing.
    std::filesystem::create_directory(dir_ / "tmp");
    for (std::string_view name : hosts::replay::kDataFileNames) WriteFile(dir_ / "game" / std::string(name), "data of " + std::string(name));
    WriteFile(dir_ / "game" / "vaskaro.dat", "A table\r\n");
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Records a session of the tiny program with these keys, in the game directory.
  std::string Record(const std::vector<hosts::headless::ScriptedKey>& keys) {
    const ChildRun run = InChild([&] {
      // The program opens vaskaro.dat by a relative name, so it has to run where that file is. The
      // recording's path is absolute and unaffected.
      std::filesystem::current_path(dir_ / "game");
      hosts::replay::StartRecording((dir_ / "session.replay").string());
      hosts::headless::HeadlessConfig config;
      config.keys = keys;
      hosts::headless::Start(config);
      char name[] = "tiny";
      char* argv[] = {name, nullptr};
      hosts::replay::StartRuntime(1, argv);
      TinyProgram();
    });
    // Other statuses are left to the caller: a session whose keys run out ends with 125 and is
    // still a usable recording.
    EXPECT_NE(run.status, -1) << run.stderrText;
    return ReadFile(dir_ / "session.replay");
  }

  // Plays `recording` back with the data files of `dataDir`.
  ChildRun Play(const std::string& recording, const std::filesystem::path& dataDir) {
    WriteFile(dir_ / "play.replay", recording);
    return InChild([&] {
      hosts::replay::PlaybackConfig config;
      config.recordingPath = (dir_ / "play.replay").string();
      config.dataDir = dataDir.string();
      config.quiet = true;
      std::string error;
      // A refusal ends the child before the program starts, with the reason as the last line. The
      // cases below expect status 2 for it and 1 for a playback that went differently.
      if (!hosts::replay::PreparePlayback(config, error)) {
        std::fprintf(stderr, "vaskaro: %s\n", error.c_str());
        std::exit(hosts::replay::kRefusedStatus);
      }
      hosts::replay::StartPlayback();
      hosts::replay::StartRuntime(0, nullptr);
      TinyProgram();
    });
  }

  std::filesystem::path dir_;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A number on the recording's line that starts with `verb`, field `field`.
std::uint64_t Field(const std::string& recording, const std::string& verb, int field) {
  std::istringstream in(recording);
  std::string line;
  while (std::getline(in, line)) {
    // The space keeps a longer verb with the same beginning from matching. Field 0 is the verb
    // itself, so in "end 1000000000 125 5" field 1 is the time and field 2 the status.
    if (line.rfind(verb + " ", 0) != 0) continue;
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i <= field; ++i) words >> word;
    return std::stoull(word);
  }
  ADD_FAILURE() << "no " << verb << " line";
  return 0;
}

TEST_F(Playback, ARecordingWithOnePropertyChangedDoesNotMatch) {
  // Two keys, then the keys run out: the session ends with status 125.
  const std::string recording = Record({{10, 'a', 30}, {10, 'b', 48}});
  ASSERT_EQ(Field(recording, "end", 2), 125u) << recording;
  const std::uint64_t endNs = Field(recording, "end", 1);
  const std::string endLine = "end " + std::to_string(endNs) + " ";
  const std::uint64_t keyNs = Field(recording, "key", 1);
  const std::string keyLine = "key " + std::to_string(keyNs) + " ";
  std::filesystem::create_directory(dir_ / "other");
  for (std::string_view name : hosts::replay::kDataFileNames) {
    WriteFile(dir_ / "other" / std::string(name), "data of " + std::string(name) + (name == "tolpi2.pcx" ? "!" : ""));
  }
  struct Case {
    const char* what;
    std::string recording;
    std::filesystem::path dataDir;
    int status;
    std::string lastLine;
  };
  // The end is moved by 1000 ns, one bus cycle, in both directions because the two are noticed
  // differently: an end recorded too late when the program stops, one recorded too early while it
  // still runs. The quit line stands directly before the end line, so the pattern " 125\nend "
  // changes the quit's status and leaves the one on the end line.
  const Case cases[] = {
      {"as recorded: a session that ended with status 125", recording, dir_ / "game", 0, "replay matched: exit status 125"},
      {"the quit's status", Replace(recording, " 125\nend ", " 0\nend "), dir_ / "game", 1, "exit status 0, recorded 125"},
      {"the end a bus cycle later", Replace(recording, endLine, "end " + std::to_string(endNs + 1000) + " "), dir_ / "game", 1,
       "the program ended at " + std::to_string(endNs) + " ns, recorded " + std::to_string(endNs + 1000)},
      {"the end a bus cycle earlier", Replace(recording, endLine, "end " + std::to_string(endNs - 1000) + " "), dir_ / "game", 1,
       "the program runs on past the recorded end"},
      {"the DAC at the end (the score file read at the start)", Replace(recording, "scores A table", "scores B table"),
       dir_ / "game", 1, "the last frame differs"},
      {"the first key a bus cycle later", Replace(recording, keyLine, "key " + std::to_string(keyNs + 1000) + " "), dir_ / "game", 1,
       "replay did not match: line"},
      {"a line slipped in that the end line does not count", Replace(recording, endLine, "lag " + std::to_string(endNs) + " 1\n" + endLine),
       dir_ / "game", 2, "events, the recording has"},
      {"a data file changed", recording, dir_ / "other", 2, "tolpi2.pcx is not the one the recording was made with"},
      {"a data file missing", recording, dir_ / "tmp", 2, "the data file VASKARO.PAL is not in"},
  };
  for (const Case& c : cases) {
    const ChildRun run = Play(c.recording, c.dataDir);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.stderrText;
    EXPECT_NE(run.LastLine().find(c.lastLine), std::string::npos) << c.what << "\n" << run.stderrText;
    // Checked for matched, failed and refused playbacks alike, so the cleanup cannot depend on the
    // program ending as recorded.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp")) << c.what << ": the temporary game directory is left";
  }
}

TEST_F(Playback, TheFrameHashCoversTheDac) {
  machine::ResetMachine({});
  machine::SetVideoMode(machine::kMode13h);
  const std::string before = hosts::replay::EndFrameSha256();
  machine::OutPort(machine::kDacWriteIndexPort, 7);
  // This single write sets just the red part of colour 7. The picture memory is untouched, so a
  // hash over the pixels alone would stay the same.
  machine::OutPort(machine::kDacDataPort, 1);
  EXPECT_NE(hosts::replay::EndFrameSha256(), before);
}

TEST(RecordingFile, IsReadOnlyFromAFileOrAPipeAndNeverPastTheLimits) {
  char pattern[] = "/tmp/vaskaro-recording-file-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Recording r;
  std::string error;
  // A pipe that nobody writes reads as empty, at once.
  EXPECT_FALSE(hosts::replay::ReadRecordingFile(fifo, r, error));
  EXPECT_EQ(error, "line 1: the recording is empty");
  // A pipe that never ends: one endless line, then endless lines of 4 KiB. A reader of its
  // own keeps the pipe open for the writer, a child that a closed pipe ends.
  for (const std::string& endless : {std::string(65536, 'x'), "#" + std::string(4000, 'x') + "\n"}) {
    // O_NONBLOCK lets this open succeed without a writer, and with a reader in place the child's
    // open for writing does not block.
    const int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::close(keep);
      // The child has closed its copy of keep. If it stayed a reader itself, the pipe would not
      // break when the parent closes its ends, and the child would block on a full pipe while
      // waitpid waits for it.
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      const std::string start = Sample().substr(0, Sample().find("key 300000000"));
      if (::write(fd, start.data(), start.size()) > 0) {
        while (::write(fd, endless.data(), endless.size()) > 0) {
        }
      }
      std::_Exit(0);
    }
    // A pipe without a writer would be taken for an empty recording. poll waits up to 10 seconds
    // for the first bytes and leaves them in the pipe.
    pollfd p{keep, POLLIN, 0};
    ::poll(&p, 1, 10'000);  // the writer is there
    EXPECT_FALSE(hosts::replay::ReadRecordingFile(fifo, r, error));
    ::close(keep);
    ::waitpid(writer, nullptr, 0);
    // The first text has 65536 bytes without a newline and meets the line limit right after the 13
    // valid lines; the second keeps to that limit, so reading goes on to 16 MiB.
    EXPECT_NE(error.find(endless.size() > 10000 ? "line 14: the line is longer than 4096 bytes" : "the recording is larger than 16 MiB"),
              std::string::npos) << error;
  }
  for (const char* what : {"/dev/zero", "/tmp"}) {
    EXPECT_FALSE(hosts::replay::ReadRecordingFile(what, r, error)) << what;
    EXPECT_NE(error.find(std::string(what) == "/tmp" ? "is a folder" : "is not a file"), std::string::npos) << error;
  }
  WriteFile(dir / "whole.replay", Sample());
  EXPECT_TRUE(hosts::replay::ReadRecordingFile((dir / "whole.replay").string(), r, error)) << error;
  EXPECT_EQ(r.events.size(), 5u);
  std::filesystem::remove_all(dir);
}

TEST(Recording, PrintableEscapesControlAndNonAsciiBytesAndCuts) {
  EXPECT_EQ(hosts::replay::Printable("plain text"), "plain text");
  // The backslash is escaped too, so an escaped byte cannot be confused with the same characters
  // standing in the text.
  EXPECT_EQ(hosts::replay::Printable("\x1b[2J\r\\\x84"), "\\x1b[2J\\x0d\\x5c\\x84");
  EXPECT_EQ(hosts::replay::Printable(std::string(100, 'a'), 10), std::string(10, 'a') + "...");
}

TEST(Recording, ShownTimeLeavesOutTheKeyWaitsPastTheirFirstSecond) {
  Recording r;
  std::string error;
  ASSERT_TRUE(ParseRecording(Sample(), r, error)) << error;  // a wait of 0.4..0.9 s, the end at 1 s
  // The struct is changed directly, so the parser's check of the time order does not run; the
  // later events now lie inside the wait.
  r.events[1].value = 3'400'000'000;                         // the wait now 3 s, the end at 4 s
  r.endNs = 4'000'000'000;
  struct Case {
    std::uint64_t from, to;
    bool skip;
    std::uint64_t shown;
  };
  // The wait runs from 0.4 to 3.4 s, and with skip set it counts up to 1.4 s. From 1 to 2 s that
  // leaves 0.4 s, and from 3 to 3.5 s the 0.1 s after the wait.
  const Case cases[] = {
      {0, ~std::uint64_t{0}, false, 4'000'000'000},  // to the end
      {0, ~std::uint64_t{0}, true, 2'000'000'000},   // of the wait, 1 s of 3
      {1'000'000'000, 2'000'000'000, true, 400'000'000},
      {3'000'000'000, 3'500'000'000, true, 100'000'000},
      {5'000'000'000, ~std::uint64_t{0}, false, 0},  // past the end: nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hosts::replay::ShownNs(r, c.from, c.to, c.skip), c.shown) << c.from << ".." << c.to << " " << c.skip;
  }
}

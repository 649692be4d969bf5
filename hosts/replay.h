// Recordings of sessions and their playback. Everything that reaches the machine from outside
// (keys entering the type-ahead buffer, quit requests, the host's jumps of machine time) is an
// event at a machine time; with the start (settings, time of day, command line, score file)
// that plays back exactly, bus cycle for bus cycle.
//
// A recording is a text file, one item a line:
//   vaskaro-recording 1                  format and version (first line)
//   machine heap=N cpu=386 timeslice=on pc=NAME
//                                         the machine's settings; without pc=, `unlimited`
//   start HH:MM:SS.cc                     time of day at machine time 0
//   session TOKEN                         the world board's session it was played for
//                                         (version 2; a recording without one is version 1)
//   arg TEXT                              one per command-line argument
//   scores TEXT | scores missing          the score file as found, one line of it each
//   data NAME SHA256 | data NAME missing  each data file the program may read, once
//   key NS CHAR SCAN                      a key entered the buffer at machine time NS
//   quit NS STATUS                        the host asked the program to end
//   advance NS TO                         the host moved machine time from NS to TO
//   lag NS WALL_NS                        the host let wall time go without machine time: a lag
//                                         it dropped, or the focus pause (no effect)
//   end NS STATUS EVENTS                  the program ended; EVENTS lines of events above
//   scores-sha256 HEX | scores-sha256 missing
//   frame-sha256 HEX                      the frame's 64000 bytes and the DAC's 768 at the end
// TEXT escapes '\', '#', control and non-ASCII bytes as \xHH (\r, \n for CR, LF). Blank lines
// and lines starting with '#' are comments; a key line may end with a comment. Any other line
// is refused: a version that adds lines says so in its first line.
//
// Recordings come from other people, so a reader takes nothing on trust: a file is read to a
// limit of size, line length and events, machine times stay far below the clock's end, and
// texts of a recording reach messages escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/textscreen.h"
#include "machine/machine.h"

namespace hosts::replay {

// A time of day "HH:MM:SS.cc" as the recordings' start line and VASKARO_TIME write it.
bool ParseTimeOfDay(const std::string& text, std::uint32_t& hundredths);

// ---- What a host hands to the machine goes through these -----------------------------------

// machine::PushKey, recorded when the key entered the buffer. Refused during a playback:
// nothing from outside reaches the machine then.
bool PushKey(std::uint8_t character, std::uint8_t scan);
// machine::host::RequestQuit, recorded when it changes the request. During a playback it
// stops the playback.
void RequestQuit(int status);
// machine::host::AdvanceTo, recorded when it moves time. Ignored during a playback.
void AdvanceTo(std::uint64_t machineNs);
// The host let a lag of wall time go without catching up (machine time does not change).
void NoteLagDropped(std::uint64_t wallNs);
// The program ends (from the host's shutdown). A recording gets its end lines and is put in
// place; a playback compares the end with the recording, prints one line and exits.
void Finish();

// Gives the machine its command line: the process's own, or the recording's in a playback.
// Also where a recording notes it.
void StartRuntime(int argc, char** argv);

// ---- Recordings ----------------------------------------------------------------------------

// Limits of a recording, far beyond any real session.
inline constexpr std::uint64_t kMaxMachineNs = 30ull * 24 * 3600 * 1'000'000'000;  // 30 days
inline constexpr std::size_t kMaxRecordingBytes = 16u << 20;
inline constexpr std::size_t kMaxLineBytes = 4096;
inline constexpr std::size_t kMaxEvents = 1'000'000;

// A text of a recording (or a name given with one) as a message may show it: control bytes,
// '\' and non-ASCII bytes as \xHH, at most `max` bytes of it.
std::string Printable(std::string_view text, std::size_t max = 80);

enum class EventKind { Key, Quit, Advance, Lag };

struct Event {
  EventKind kind = EventKind::Key;
  std::uint64_t ns = 0;
  std::uint64_t value = 0;  // advance: the time moved to; lag: the wall time dropped
  std::uint8_t character = 0, scan = 0;
  int status = 0;
  int line = 0;  // line in the recording
};

struct Recording {
  machine::MachineConfig machine;
  std::vector<std::string> args;
  std::string session;  // the board session's token (VASKARO_SESSION); empty for none
  bool scoresFound = false;
  std::string scores;  // the score file's bytes as the program found it
  std::vector<std::pair<std::string, std::string>> data;  // data file name, SHA-256 or "missing"
  std::vector<Event> events;
  std::uint64_t endNs = 0;
  int endStatus = 0;
  int endLine = 0;  // the end line's number in the recording
  std::string scoresSha;  // hex, or "missing"
  std::string frameSha;
};

// Reads a whole recording; on failure `error` names the line ("line N: ...").
bool ParseRecording(std::string_view text, Recording& recording, std::string& error);
// Reads a recording from a file (a regular file or a pipe), checking each line as it comes;
// no more than the limits above is ever read.
bool ReadRecordingFile(const std::string& path, Recording& recording, std::string& error);
// The text of a recording.
std::string FormatRecording(const Recording& recording);

// The name of the score file and the data files of the game directory.
inline constexpr std::string_view kScoreFileName = "vaskaro.dat";
inline constexpr std::string_view kDataFileNames[] = {"VASKARO.PAL", "tolpi1.PCX", "tolpi2.pcx", "tolpi3.pcx"};
// The SHA-256 (hex) of the file `name` in `dir`, found as the game finds it; "missing" when
// it is not there or cannot be read. A recording names its files' so.
std::string FileSha(const std::string& dir, std::string_view name);

// Starts recording to the file VASKARO_RECORD names, if it is set and no playback runs.
// Called once the host has set up the machine.
void StartRecordingFromEnvironment();
// A board session's token: 16 to 128 letters, digits, '-' or '_'.
bool IsSessionToken(std::string_view text);
// Starts recording to `path`, noting the score file and the data files of the current
// directory; the file is whole once Finish has run.
void StartRecording(const std::string& path);  // with the board session VASKARO_SESSION names, if any

// ---- Playback ------------------------------------------------------------------------------

// Where a playback shows the machine's picture. Every operation may be null.
struct Screen {
  void (*modeChanged)(std::uint8_t mode);
  // What the adapter shows at a retrace of machine time `machineNs` (every `period`
  // retraces): the frame through the DAC, or the text screen.
  void (*frame)(const Picture& picture, std::uint64_t machineNs);
  // The playback skipped the rest of a key wait: the next frame is of machine time `toNs` or
  // later.
  void (*jumped)(std::uint64_t toNs);
  // The playback ends, before the result line: `complete` when it ran to the end, false when
  // it was stopped. False when what the screen made is not whole (a video ffmpeg did not
  // finish, an empty clip), with `problem` saying so.
  bool (*close)(bool complete, std::string& problem);
};

struct PlaybackConfig {
  std::string recordingPath;
  std::string dataDir;  // where the data files are copied from; empty: the current directory
  Screen screen{};
  int period = 1;       // frames go to the screen every this many retraces
  bool quiet = false;   // the program's console output is discarded
  bool skipWaits = false;  // of each key wait, only the first second goes to the screen
  std::string savedTablePath;  // the score file the playback saved is copied here; empty: nowhere
};

// Reads and checks the recording, makes the temporary game directory from it and moves there.
// A recording that is not valid is refused: the message names the line, the status is 2.
// Returns false with `error` set when the playback cannot start.
bool PreparePlayback(const PlaybackConfig& config, std::string& error);
// Undoes a prepared playback that is not going to start: its temporary game directory goes.
void AbandonPlayback();
// Sets where the prepared playback shows its frames.
void SetScreen(const Screen& screen);
// Resets the machine from the prepared recording and drives it with its events on a virtual
// clock: as fast as it runs, or as the screen paces it.
void StartPlayback();
// The prepared recording (during a playback).
const Recording& PlaybackRecording();
// The rest of the key wait the program is in, or else of the next one, goes by without
// frames (from the screen: the window's Page Down).
void SkipWait();
// Machine time from..to of a recording that a playback shows (to is cut at the recording's
// end); with `skipWaits`, without what that leaves out of the key waits.
std::uint64_t ShownNs(const Recording& recording, std::uint64_t fromNs, std::uint64_t toNs, bool skipWaits);
// Stops the playback before its end: nothing is compared, the status is 3. A stop signal
// (SIGINT, SIGTERM, SIGHUP) during a playback does the same.
[[noreturn]] void StopPlayback();
// Starts the playback VASKARO_REPLAY names, if set, on the headless player; false when unset.
bool StartPlaybackFromEnvironment(const Screen& screen);

// The exit status of a playback, and its result line, the last line it writes.
inline constexpr int kMismatchStatus = 1;      // the run left the recording (0: it matched)
inline constexpr int kRefusedStatus = 2;       // not a valid recording, or not for these data files
inline constexpr int kStoppedStatus = 3;       // stopped before the end: nothing compared
inline constexpr int kOutputFailedStatus = 4;  // the video or GIF was not written whole

// The SHA-256 of the frame's 64000 bytes and the DAC's 768 values: the end line's frame-sha256.
std::string EndFrameSha256();

// The moment in each refresh period at which a playback samples the frame: the end of the
// vertical blanking, when the display starts to scan out the picture.
inline constexpr std::uint64_t kSampleOffsetNs = 1'430'000;

}  // namespace hosts::replay

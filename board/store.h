// The board's store: sessions, recordings (each once, by SHA-256), their entries and results
// per build, the queue of verification jobs and an append-only log. The API, the pages and
// the workers see only this interface; SQLite is behind it by default, PostgreSQL for a board
// on many machines. Every store runs the same numbered migrations (board/migrations/) and
// keeps jobs as rows with a state and a lease: a worker claims a queued job, holds it by its
// lease token while it plays the recording back, and its result is taken only with that token.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace board {

using Millis = std::int64_t;  // Unix time in milliseconds

inline constexpr Millis kSessionLifetimeMs = 2 * 3600 * 1000;

struct Session {
  std::string tokenHash;  // SHA-256 of the token, hex: the token itself is never stored
  std::uint32_t startHundredths = 0;
  Millis createdAt = 0;
  Millis expiresAt = 0;
  std::string addressHash;
};

// What a submission brings, read from the recording before it is stored.
struct NewRecording {
  std::string sha256;
  std::string body;
  std::string addressHash;
  Millis receivedAt = 0;
  std::string sessionHash;  // SHA-256 of the session line's token; empty for an offline recording
  std::uint32_t startHundredths = 0;
  std::string pc;           // the PC preset of the machine line; empty for none
  std::uint64_t machineNs = 0;
  std::uint64_t events = 0;
  std::vector<std::string> flags;  // marks for a person to look at (see submission.h)
  std::string refusal;      // refused before any playback (data files, ...); empty: to be played
};

enum class State { kPending, kVerified, kRefused };
const char* StateName(State state);

struct Submitted {
  std::int64_t id = 0;
  bool duplicate = false;  // the same recording was sent before: its own id and state
  State state = State::kPending;
  std::string reason;
};

struct Entry {
  std::string name;  // UTF-8
  int score = 0;
};

struct Result {
  std::string build;
  std::string outcome;  // "verified", "refused" or "incompatible"
  std::string reason;
  Millis at = 0;
};

struct LogEntry {
  Millis at = 0;
  std::string event;
  std::string detail;
};

struct RecordingInfo {
  std::int64_t id = 0;
  std::string sha256;
  std::size_t size = 0;
  Millis receivedAt = 0;
  std::string kind;  // "session" or "offline"
  std::string pc;
  std::uint32_t startHundredths = 0;
  std::uint64_t machineNs = 0;
  std::uint64_t events = 0;
  std::vector<std::string> flags;
  State state = State::kPending;
  std::string reason;
  std::string build;  // the build that verified or refused it
  std::optional<std::string> hiddenReason;
  std::vector<Entry> entries;
  std::vector<Result> results;
  std::vector<LogEntry> log;
};

// One line of the board: an entry of a verified recording that is not hidden.
struct BoardRow {
  std::string category;  // CategoryName()
  std::int64_t recordingId = 0;
  std::string name;
  int score = 0;
  Millis receivedAt = 0;
  std::vector<std::string> flags;
  std::vector<std::string> incompatible;  // builds on which the recording no longer plays back alike
};

// A verification job as a worker holds it.
struct Job {
  std::int64_t id = 0;
  std::int64_t recordingId = 0;
  bool reverify = false;  // a later build's check of a verified recording
  std::string build;      // reverify: the build it is for
  int attempts = 0;       // runs started, this one included
  std::string leaseToken;
};

// What the playback of a job found.
struct Verdict {
  State state = State::kRefused;  // verified when the playback matched
  std::string reason;
  std::vector<Entry> entries;     // the new TOP 10 entries the playback saved
  std::string build;
};

struct QueueCounts {
  std::int64_t queued = 0;
  std::int64_t running = 0;
  std::int64_t failed = 0;
};

// The category of a recording on the board: its PC preset, and whether it was played for a
// session (a start time the board chose) or offline.
std::string CategoryName(const std::string& pc, const std::string& kind);

// A session recording that played more machine time than wall time passed between the
// session and its submission (give or take a little): its input cannot have come from a
// person at the keyboard in real time.
bool PlayedFasterThanTheClock(const Session& session, std::uint64_t machineNs, Millis now);
inline constexpr const char* kFasterThanTheClockFlag = "faster-than-the-clock";

// Why a session does not admit a recording with this start time at `now`; empty when it does.
// `session` is null for a token the store does not know; `usedBy` is the recording that used it.
std::string SessionRefusal(const Session* session, std::optional<std::int64_t> usedBy, std::uint32_t start, Millis now);

// A failure of the database itself (it cannot be reached, the disk is full): thrown by a
// store's operations, answered by the API with 503 and retried by the workers.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  virtual ~Store() = default;

  virtual void AddSession(const Session& session) = 0;

  // Stores the recording unless one with its SHA-256 is there (then that one is given). A
  // recording with a session takes the session in the same step: an unknown, used or expired
  // session, or a start time not the session's, refuses it. One to be played gets a job.
  virtual Submitted AddRecording(const NewRecording& recording) = 0;

  virtual std::optional<RecordingInfo> Recording(std::int64_t id) = 0;
  virtual std::optional<std::string> RecordingBody(std::int64_t id) = 0;

  // The best `perCategory` entries of each category, best first (equal scores: the earlier).
  virtual std::vector<BoardRow> Board(int perCategory) = 0;
  // Every shown entry of one name, best first.
  virtual std::vector<BoardRow> EntriesOfName(const std::string& name) = 0;

  // The oldest queued job that a worker playing with `build` may take (any first check; a
  // reverify only of its own build), now held by `worker` under a fresh lease until `leaseUntil`.
  virtual std::optional<Job> ClaimJob(const std::string& worker, const std::string& build, const std::string& leaseToken,
                                      Millis leaseUntil, Millis now) = 0;
  // False when the job's lease is no longer this one (it expired and went to another).
  virtual bool RenewLease(const Job& job, Millis leaseUntil) = 0;
  // Takes the verdict only from the holder of the current lease; false otherwise.
  virtual bool CompleteJob(const Job& job, const Verdict& verdict, Millis now) = 0;
  // The run could not be done: queued again, or after `maxAttempts` runs failed for good, the
  // recording refused with the reason.
  virtual bool FailJob(const Job& job, const std::string& error, int maxAttempts, Millis now) = 0;
  // Given back unfinished (the board is stopping): queued again, the run not counted.
  virtual bool ReleaseJob(const Job& job, Millis now) = 0;
  // Jobs whose lease ran out (their worker died) are queued again; returns how many.
  virtual int RequeueExpired(Millis now) = 0;

  // A reverify job for every verified recording without a result on `build`; returns how many.
  virtual int QueueReverify(const std::string& build, Millis now) = 0;
  virtual QueueCounts Queue() = 0;

  // Takes a recording's entries off the board, logged with the reason; false for no such id.
  virtual bool Hide(std::int64_t id, const std::string& reason, Millis now) = 0;

  // A line of the log that belongs to no recording (the board started, stopped, ...).
  virtual void Note(const std::string& event, const std::string& detail, Millis now) = 0;

  // Whether the store tells of jobs that other processes queued (AwaitJobs); without it,
  // workers look at the queue from time to time.
  virtual bool TellsOfJobs() const = 0;
  // Waits up to `timeout` for word of queued jobs: how many there may be (0 for none).
  virtual int AwaitJobs(std::chrono::milliseconds timeout) = 0;
};

// The store a --db address names, its migrations run: "sqlite:PATH", or a PostgreSQL
// connection URI ("postgresql://USER@HOST:PORT/DATABASE?..."); null with `error` set when it
// cannot be opened.
std::unique_ptr<Store> OpenStore(const std::string& address, std::string& error);
// Whether the address names a store that processes on many machines share (PostgreSQL),
// whose serve nodes verify nothing themselves.
bool IsSharedStore(const std::string& address);
// The address as a log line may show it: a password in it replaced by "***".
std::string PrintableAddress(const std::string& address);

}  // namespace board

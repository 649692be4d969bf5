#include "board/sqlite_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include "board/embedded.h"

namespace board {
namespace {

constexpr std::string_view kSqliteKey = "INTEGER PRIMARY KEY";
constexpr int kBusyTimeoutMs = 10000;  // another process's write (reverify beside the server)

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

State StateOf(const std::string& name) {
  if (name == "verified") return State::kVerified;
  if (name == "refused") return State::kRefused;
  return State::kPending;
}

// A prepared statement whose parameters are written $1, $2, ... as every store writes them.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) Fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int n, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, Index(n), value) != SQLITE_OK) Fail();
    return *this;
  }
  Statement& Bind(int n, std::string_view value) {
    if (sqlite3_bind_text(stmt_, Index(n), value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) Fail();
    return *this;
  }
  Statement& BindNull(int n) {
    if (sqlite3_bind_null(stmt_, Index(n)) != SQLITE_OK) Fail();
    return *this;
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail();
    return false;
  }
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  int Index(int n) {
    const std::string name = "$" + std::to_string(n);
    const int index = sqlite3_bind_parameter_index(stmt_, name.c_str());
    if (index == 0) throw StoreError("no parameter " + name);
    return index;
  }
  [[noreturn]] void Fail() { throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db_)); }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw StoreError("sqlite: " + why);
  }
}

// A write transaction, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { Exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    Exec(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

int MigrationNumber(std::string_view name) {
  int n = 0;
  const auto r = std::from_chars(name.data(), name.data() + name.size(), n);
  return r.ec == std::errc{} && r.ptr != name.data() ? n : 0;
}

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(sqlite3* db) : db_(db) {}
  ~SqliteStore() override { sqlite3_close(db_); }

  void Migrate() {
    Exec(db_, "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at BIGINT NOT NULL)");
    int have = 0;
    {
      Statement s(db_, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
      if (s.Step()) have = static_cast<int>(s.Int(0));
    }
    int known = 0;
    for (const EmbeddedFile& m : Migrations()) known = std::max(known, MigrationNumber(m.name));
    if (have > known) {
      throw StoreError("the database has migration " + std::to_string(have) + ", newer than this board's " + std::to_string(known));
    }
    for (const EmbeddedFile& m : Migrations()) {
      const int number = MigrationNumber(m.name);
      if (number <= have) continue;
      Transaction t(db_);
      Exec(db_, MigrationText(m.text, kSqliteKey));
      Statement(db_, "INSERT INTO schema_migrations (version, name, applied_at) VALUES ($1, $2, strftime('%s', 'now') * 1000)")
          .Bind(1, number)
          .Bind(2, m.name)
          .Run();
      t.Commit();
    }
  }

  void AddSession(const Session& s) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO sessions (token_hash, start_hundredths, created_at, expires_at, address_hash) VALUES ($1, $2, $3, $4, $5)")
        .Bind(1, s.tokenHash)
        .Bind(2, s.startHundredths)
        .Bind(3, s.createdAt)
        .Bind(4, s.expiresAt)
        .Bind(5, s.addressHash)
        .Run();
  }

  Submitted AddRecording(const NewRecording& r) override {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Submitted out;
    {
      Statement s(db_, "SELECT id, state, reason FROM recordings WHERE sha256 = $1");
      s.Bind(1, r.sha256);
      if (s.Step()) {
        out.id = s.Int(0);
        out.duplicate = true;
        out.state = StateOf(s.Text(1));
        out.reason = s.Text(2);
        return out;
      }
    }
    std::string refusal = r.refusal;
    std::vector<std::string> flags = r.flags;
    bool takeSession = false;
    if (!r.sessionHash.empty()) {
      Statement s(db_, "SELECT start_hundredths, created_at, expires_at, address_hash, used_by FROM sessions WHERE token_hash = $1");
      s.Bind(1, r.sessionHash);
      std::optional<Session> session;
      std::optional<std::int64_t> usedBy;
      if (s.Step()) {
        session = Session{r.sessionHash, static_cast<std::uint32_t>(s.Int(0)), s.Int(1), s.Int(2), s.Text(3)};
        if (!s.IsNull(4)) usedBy = s.Int(4);
      }
      const std::string why = SessionRefusal(session ? &*session : nullptr, usedBy, r.startHundredths, r.receivedAt);
      if (refusal.empty()) refusal = why;
      // A token that was good is spent by the recording that shows it, whatever becomes of that.
      takeSession = session && !usedBy && r.receivedAt < session->expiresAt;
      if (session && PlayedFasterThanTheClock(*session, r.machineNs, r.receivedAt)) flags.push_back(kFasterThanTheClockFlag);
    }
    out.state = refusal.empty() ? State::kPending : State::kRefused;
    out.reason = refusal;
    {
      Statement s(db_,
                  "INSERT INTO recordings (sha256, body, size, received_at, address_hash, kind, pc, session_hash, start_hundredths, "
                  "machine_ns, events, flags, state, reason, build) "
                  "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, '') RETURNING id");
      s.Bind(1, r.sha256)
          .Bind(2, r.body)
          .Bind(3, static_cast<std::int64_t>(r.body.size()))
          .Bind(4, r.receivedAt)
          .Bind(5, r.addressHash)
          .Bind(6, r.sessionHash.empty() ? "offline" : "session")
          .Bind(7, r.pc)
          .Bind(9, r.startHundredths)
          .Bind(10, static_cast<std::int64_t>(r.machineNs))
          .Bind(11, static_cast<std::int64_t>(r.events))
          .Bind(12, Join(flags))
          .Bind(13, StateName(out.state))
          .Bind(14, refusal);
      if (r.sessionHash.empty()) {
        s.BindNull(8);
      } else {
        s.Bind(8, r.sessionHash);
      }
      if (!s.Step()) throw StoreError("no id for the new recording");
      out.id = s.Int(0);
    }
    if (takeSession) {
      Statement(db_, "UPDATE sessions SET used_by = $1 WHERE token_hash = $2 AND used_by IS NULL").Bind(1, out.id).Bind(2, r.sessionHash).Run();
    }
    Log(out.id, "received", std::to_string(r.body.size()) + " bytes" + (flags.empty() ? "" : ", flagged " + Join(flags)), r.receivedAt);
    if (out.state == State::kPending) {
      Statement(db_, "INSERT INTO jobs (recording_id, kind, build, state, attempts, error, created_at, updated_at) "
                     "VALUES ($1, 'verify', '', 'queued', 0, '', $2, $2)")
          .Bind(1, out.id)
          .Bind(2, r.receivedAt)
          .Run();
    } else {
      Log(out.id, "refused", refusal, r.receivedAt);
    }
    t.Commit();
    return out;
  }

  std::optional<RecordingInfo> Recording(std::int64_t id) override {
    std::lock_guard lock(mutex_);
    RecordingInfo r;
    {
      Statement s(db_, "SELECT sha256, size, received_at, kind, pc, start_hundredths, machine_ns, events, flags, state, reason, build, "
                       "hidden_reason FROM recordings WHERE id = $1");
      s.Bind(1, id);
      if (!s.Step()) return std::nullopt;
      r.id = id;
      r.sha256 = s.Text(0);
      r.size = static_cast<std::size_t>(s.Int(1));
      r.receivedAt = s.Int(2);
      r.kind = s.Text(3);
      r.pc = s.Text(4);
      r.startHundredths = static_cast<std::uint32_t>(s.Int(5));
      r.machineNs = static_cast<std::uint64_t>(s.Int(6));
      r.events = static_cast<std::uint64_t>(s.Int(7));
      r.flags = Split(s.Text(8));
      r.state = StateOf(s.Text(9));
      r.reason = s.Text(10);
      r.build = s.Text(11);
      if (!s.IsNull(12)) r.hiddenReason = s.Text(12);
    }
    {
      Statement s(db_, "SELECT name, score FROM entries WHERE recording_id = $1 ORDER BY score DESC, id");
      s.Bind(1, id);
      while (s.Step()) r.entries.push_back({s.Text(0), static_cast<int>(s.Int(1))});
    }
    {
      Statement s(db_, "SELECT build, outcome, reason, at FROM results WHERE recording_id = $1 ORDER BY at, build");
      s.Bind(1, id);
      while (s.Step()) r.results.push_back({s.Text(0), s.Text(1), s.Text(2), s.Int(3)});
    }
    {
      Statement s(db_, "SELECT at, event, detail FROM log WHERE recording_id = $1 ORDER BY id");
      s.Bind(1, id);
      while (s.Step()) r.log.push_back({s.Int(0), s.Text(1), s.Text(2)});
    }
    return r;
  }

  std::optional<std::string> RecordingBody(std::int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT body FROM recordings WHERE id = $1");
    s.Bind(1, id);
    if (!s.Step()) return std::nullopt;
    return s.Text(0);
  }

  std::vector<BoardRow> Board(int perCategory) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT kind, pc, recording_id, name, score, received_at, flags FROM ("
                "  SELECT r.kind, r.pc, e.recording_id, e.name, e.score, r.received_at, r.flags,"
                "         ROW_NUMBER() OVER (PARTITION BY r.kind, r.pc ORDER BY e.score DESC, r.received_at, e.id) AS place"
                "  FROM entries e JOIN recordings r ON r.id = e.recording_id"
                "  WHERE r.state = 'verified' AND r.hidden_reason IS NULL) ranked "
                "WHERE place <= $1 ORDER BY kind DESC, pc, place");
    s.Bind(1, perCategory);
    return Rows(s);
  }

  std::vector<BoardRow> EntriesOfName(const std::string& name) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT r.kind, r.pc, e.recording_id, e.name, e.score, r.received_at, r.flags "
                "FROM entries e JOIN recordings r ON r.id = e.recording_id "
                "WHERE e.name = $1 AND r.state = 'verified' AND r.hidden_reason IS NULL "
                "ORDER BY e.score DESC, r.received_at, e.id LIMIT 1000");
    s.Bind(1, name);
    return Rows(s);
  }

  std::optional<Job> ClaimJob(const std::string& worker, const std::string& leaseToken, Millis leaseUntil, Millis now) override {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Job job;
    {
      Statement s(db_,
                  "UPDATE jobs SET state = 'running', attempts = attempts + 1, lease_token = $1, lease_until = $2, worker = $3, "
                  "updated_at = $4 WHERE id = (SELECT id FROM jobs WHERE state = 'queued' ORDER BY id LIMIT 1) "
                  "RETURNING id, recording_id, kind, build, attempts");
      s.Bind(1, leaseToken).Bind(2, leaseUntil).Bind(3, worker).Bind(4, now);
      if (!s.Step()) return std::nullopt;
      job.id = s.Int(0);
      job.recordingId = s.Int(1);
      job.reverify = s.Text(2) == "reverify";
      job.build = s.Text(3);
      job.attempts = static_cast<int>(s.Int(4));
      job.leaseToken = leaseToken;
    }
    Log(job.recordingId, job.reverify ? "reverify-started" : "verify-started",
        "job " + std::to_string(job.id) + ", run " + std::to_string(job.attempts) + ", " + worker, now);
    t.Commit();
    return job;
  }

  bool RenewLease(const Job& job, Millis leaseUntil) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE jobs SET lease_until = $1 WHERE id = $2 AND lease_token = $3 AND state = 'running'")
        .Bind(1, leaseUntil)
        .Bind(2, job.id)
        .Bind(3, job.leaseToken)
        .Run();
    return sqlite3_changes(db_) == 1;
  }

  bool CompleteJob(const Job& job, const Verdict& v, Millis now) override {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    if (!EndLease(job, "done", "", now)) return false;
    if (!job.reverify) {
      Statement(db_, "UPDATE recordings SET state = $1, reason = $2, build = $3, verified_at = $4 WHERE id = $5 AND state = 'pending'")
          .Bind(1, StateName(v.state))
          .Bind(2, v.reason)
          .Bind(3, v.build)
          .Bind(4, now)
          .Bind(5, job.recordingId)
          .Run();
      if (sqlite3_changes(db_) == 1) {
        for (const Entry& e : v.entries) {
          Statement(db_, "INSERT INTO entries (recording_id, name, score) VALUES ($1, $2, $3)")
              .Bind(1, job.recordingId)
              .Bind(2, e.name)
              .Bind(3, e.score)
              .Run();
        }
        PutResult(job.recordingId, v.build, StateName(v.state), v.reason, now);
        std::string detail = v.build;
        for (const Entry& e : v.entries) detail += ", " + e.name + " " + std::to_string(e.score);
        if (!v.reason.empty()) detail += ": " + v.reason;
        Log(job.recordingId, StateName(v.state), detail, now);
      }
    } else {
      const char* outcome = v.state == State::kVerified ? "verified" : "incompatible";
      PutResult(job.recordingId, job.build, outcome, v.reason, now);
      Log(job.recordingId, v.state == State::kVerified ? "reverified" : "incompatible",
          job.build + (v.reason.empty() ? "" : ": " + v.reason), now);
    }
    t.Commit();
    return true;
  }

  bool FailJob(const Job& job, const std::string& error, int maxAttempts, Millis now) override {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    const bool last = job.attempts >= maxAttempts;
    if (last) {
      if (!EndLease(job, "failed", error, now)) return false;
      const std::string reason = "the playback could not be run: " + error;
      if (!job.reverify) {
        Statement(db_, "UPDATE recordings SET state = 'refused', reason = $1, verified_at = $2 WHERE id = $3 AND state = 'pending'")
            .Bind(1, reason)
            .Bind(2, now)
            .Bind(3, job.recordingId)
            .Run();
      }
      Log(job.recordingId, "failed", "job " + std::to_string(job.id) + " after " + std::to_string(job.attempts) + " runs: " + error, now);
    } else {
      if (!EndLease(job, "queued", error, now)) return false;
      Log(job.recordingId, "retry", "job " + std::to_string(job.id) + ": " + error, now);
    }
    t.Commit();
    return true;
  }

  bool ReleaseJob(const Job& job, Millis now) override {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement(db_, "UPDATE jobs SET state = 'queued', attempts = attempts - 1, lease_token = NULL, lease_until = NULL, worker = NULL, "
                   "updated_at = $1 WHERE id = $2 AND lease_token = $3 AND state = 'running'")
        .Bind(1, now)
        .Bind(2, job.id)
        .Bind(3, job.leaseToken)
        .Run();
    if (sqlite3_changes(db_) != 1) return false;
    Log(job.recordingId, "requeued", "job " + std::to_string(job.id) + ": the board stopped", now);
    t.Commit();
    return true;
  }

  int RequeueExpired(Millis now) override {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    std::vector<std::pair<std::int64_t, std::int64_t>> jobs;
    {
      Statement s(db_, "UPDATE jobs SET state = 'queued', lease_token = NULL, lease_until = NULL, worker = NULL, updated_at = $1 "
                       "WHERE state = 'running' AND lease_until < $1 RETURNING id, recording_id");
      s.Bind(1, now);
      while (s.Step()) jobs.emplace_back(s.Int(0), s.Int(1));
    }
    for (const auto& [job, recording] : jobs) Log(recording, "requeued", "job " + std::to_string(job) + ": its lease ran out", now);
    t.Commit();
    return static_cast<int>(jobs.size());
  }

  int QueueReverify(const std::string& build, Millis now) override {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement(db_,
              "INSERT INTO jobs (recording_id, kind, build, state, attempts, error, created_at, updated_at) "
              "SELECT r.id, 'reverify', $1, 'queued', 0, '', $2, $2 FROM recordings r WHERE r.state = 'verified' "
              "AND NOT EXISTS (SELECT 1 FROM results x WHERE x.recording_id = r.id AND x.build = $1) "
              "AND NOT EXISTS (SELECT 1 FROM jobs j WHERE j.recording_id = r.id AND j.kind = 'reverify' AND j.build = $1 "
              "AND j.state IN ('queued', 'running')) ORDER BY r.id")
        .Bind(1, build)
        .Bind(2, now)
        .Run();
    const int queued = sqlite3_changes(db_);
    t.Commit();
    return queued;
  }

  QueueCounts Queue() override {
    std::lock_guard lock(mutex_);
    QueueCounts q;
    Statement s(db_, "SELECT state, COUNT(*) FROM jobs WHERE state IN ('queued', 'running', 'failed') GROUP BY state");
    while (s.Step()) {
      const std::string state = s.Text(0);
      (state == "queued" ? q.queued : state == "running" ? q.running : q.failed) = s.Int(1);
    }
    return q;
  }

  bool Hide(std::int64_t id, const std::string& reason, Millis now) override {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement(db_, "UPDATE recordings SET hidden_reason = $1 WHERE id = $2").Bind(1, reason).Bind(2, id).Run();
    if (sqlite3_changes(db_) != 1) return false;
    Log(id, "hidden", reason, now);
    t.Commit();
    return true;
  }

  void Note(const std::string& event, const std::string& detail, Millis now) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO log (at, recording_id, event, detail) VALUES ($1, NULL, $2, $3)")
        .Bind(1, now)
        .Bind(2, event)
        .Bind(3, detail)
        .Run();
  }

 private:
  void Log(std::int64_t recording, const std::string& event, const std::string& detail, Millis now) {
    Statement(db_, "INSERT INTO log (at, recording_id, event, detail) VALUES ($1, $2, $3, $4)")
        .Bind(1, now)
        .Bind(2, recording)
        .Bind(3, event)
        .Bind(4, detail)
        .Run();
  }

  // The job leaves `running` for `state`, if `job` still holds its lease.
  bool EndLease(const Job& job, const char* state, const std::string& error, Millis now) {
    Statement(db_, "UPDATE jobs SET state = $1, error = $2, lease_token = NULL, lease_until = NULL, updated_at = $3 "
                   "WHERE id = $4 AND lease_token = $5 AND state = 'running'")
        .Bind(1, state)
        .Bind(2, error)
        .Bind(3, now)
        .Bind(4, job.id)
        .Bind(5, job.leaseToken)
        .Run();
    return sqlite3_changes(db_) == 1;
  }

  void PutResult(std::int64_t recording, const std::string& build, const std::string& outcome, const std::string& reason, Millis now) {
    Statement(db_, "INSERT INTO results (recording_id, build, outcome, reason, at) VALUES ($1, $2, $3, $4, $5) "
                   "ON CONFLICT (recording_id, build) DO UPDATE SET outcome = excluded.outcome, reason = excluded.reason, at = excluded.at")
        .Bind(1, recording)
        .Bind(2, build)
        .Bind(3, outcome)
        .Bind(4, reason)
        .Bind(5, now)
        .Run();
  }

  std::vector<BoardRow> Rows(Statement& s) {
    std::vector<BoardRow> rows;
    while (s.Step()) {
      BoardRow row;
      row.category = CategoryName(s.Text(1), s.Text(0));
      row.recordingId = s.Int(2);
      row.name = s.Text(3);
      row.score = static_cast<int>(s.Int(4));
      row.receivedAt = s.Int(5);
      row.flags = Split(s.Text(6));
      rows.push_back(std::move(row));
    }
    std::map<std::int64_t, std::vector<std::string>> incompatible;
    Statement i(db_, "SELECT recording_id, build FROM results WHERE outcome = 'incompatible' ORDER BY at");
    while (i.Step()) incompatible[i.Int(0)].push_back(i.Text(1));
    for (BoardRow& row : rows) {
      if (const auto it = incompatible.find(row.recordingId); it != incompatible.end()) row.incompatible = it->second;
    }
    return rows;
  }

  std::mutex mutex_;  // one connection, one caller at a time
  sqlite3* db_;
};

}  // namespace

std::string MigrationText(std::string_view sql, std::string_view key) {
  std::string text(sql);
  constexpr std::string_view kKey = "{{key}}";
  for (std::size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at + key.size())) {
    text.replace(at, kKey.size(), key);
  }
  return text;
}

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    error = "cannot open the database '" + path + "': " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>(db);
  try {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    Exec(db, "PRAGMA journal_mode = WAL");
    Exec(db, "PRAGMA synchronous = FULL");
    Exec(db, "PRAGMA foreign_keys = ON");
    store->Migrate();
  } catch (const StoreError& e) {
    error = "the database '" + path + "': " + e.what();
    return nullptr;
  }
  return store;
}

}  // namespace board

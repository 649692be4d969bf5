// The store's operations, once for every database: each one transaction on one connection.
#include <algorithm>
#include <charconv>
#include <map>
#include <thread>

#include "board/embedded.h"
#include "board/sql.h"

namespace board {

// A NULL column makes value() throw std::bad_optional_access, so ask IsNull first where a column
// may be NULL.
std::int64_t SqlRow::Int(std::size_t column) const {
  const std::string& text = columns.at(column).value();
  std::int64_t value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer must reach the end of the text: "12x" parses as 12 but stops early, and is
  // refused like an empty text.
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) throw StoreError("not an integer: '" + text + "'");
  return value;
}

// For a database that brings no word of jobs: sleeps out the whole timeout and reports none, so
// the caller falls back to looking at the queue at that pace.
int SqlDatabase::AwaitJobs(std::chrono::milliseconds timeout) {
  std::this_thread::sleep_for(timeout);
  return 0;
}

std::string Substituted(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> words) {
  std::string out(text);
  for (const auto& [name, value] : words) {
    const std::string mark = "{{" + std::string(name) + "}}";
    // The search goes on behind the inserted value, so a value that contains its own mark cannot
    // loop for ever. Words are replaced in list order, so a mark inside an earlier value is still
    // replaced by a later word.
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size())) {
      out.replace(at, mark.size(), value);
    }
  }
  return out;
}

std::string MigrationText(std::string_view sql, std::string_view key) { return Substituted(sql, {{"key", key}}); }

namespace {

// Flags are stored as one comma-separated text that Split takes apart again, so a flag must not
// contain a comma: "a,b" would come back as two.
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
    // Empty pieces are dropped, so an empty text gives no flags rather than one empty flag.
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Any name besides the two decided ones, an unknown one included, reads as pending.
State StateOf(const std::string& name) {
  if (name == "verified") return State::kVerified;
  if (name == "refused") return State::kRefused;
  return State::kPending;
}

// Reads the digits a name starts with: "0002_x" gives 2. A name without them gives 0, which
// Migrate skips, since the version it compares with is at least 0.
int MigrationNumber(std::string_view name) {
  int n = 0;
  const auto r = std::from_chars(name.data(), name.data() + name.size(), n);
  return r.ec == std::errc{} && r.ptr != name.data() ? n : 0;
}

// A transaction, rolled back unless committed.
class Transaction {
 public:
  // Keeps a reference to the connection, so the operations declare the held connection before the
  // transaction: locals die in reverse order, and the rollback must run before the connection is
  // given back.
  Transaction(SqlConnection& c, const SqlDialect& d) : c_(c) { c_.Run(d.begin); }
  ~Transaction() {
    if (done_) return;
    // A destructor that lets an exception out ends the program, and this one may already be
    // running because of a StoreError.
    try {
      c_.Run("ROLLBACK");
    } catch (const StoreError&) {
      // The connection is gone; so is the transaction.
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    c_.Run("COMMIT");
    // Set after COMMIT has succeeded; if COMMIT throws, the destructor still tries to roll back.
    done_ = true;
  }
  // Ends the transaction early where the same connection is needed for further queries, as in
  // AddRecording.
  void Rollback() {
    c_.Run("ROLLBACK");
    done_ = true;
  }

 private:
  SqlConnection& c_;
  bool done_ = false;
};

// Carries out the store's operations. An operation that changes several rows holds one connection,
// opens a Transaction and commits at its end, so an early return or an exception undoes its
// changes, log lines included. Workers' jobs are guarded by a lease token: ClaimJob writes it, and
// renewing, completing, failing or releasing a job has an effect only while the row still carries
// it. An operation must not call another public one while it holds a connection, since Hold may
// wait for that very connection.
class SqlStore final : public Store {
 public:
  // The dialect is a reference into the database, so `db_` must be initialised before `d_`, which
  // the order of the fields ensures. The three queries that lock rows are put into the dialect's
  // words once, here.
  explicit SqlStore(std::unique_ptr<SqlDatabase> db) : db_(std::move(db)), d_(db_->Dialect()) {
    // Picks and marks the oldest fitting job in one statement. A verify job goes to any worker, a
    // reverify job only to one whose own build is the one asked for.
    claim_ = Locking("UPDATE jobs SET state = 'running', attempts = attempts + 1, lease_token = $1, lease_until = $2, worker = $3, "
                     "updated_at = $4 WHERE id = (SELECT id FROM jobs WHERE state = 'queued' AND (kind = 'verify' OR build = $5) "
                     "ORDER BY id LIMIT 1{{skip_locked}}) RETURNING id, recording_id, kind, build, attempts");
    // Leaves `attempts` as it is, so a run whose lease ran out still counts towards the limit in
    // FailJob.
    requeue_ = Locking("UPDATE jobs SET state = 'queued', lease_token = NULL, lease_until = NULL, worker = NULL, updated_at = $1 "
                       "WHERE id IN (SELECT id FROM jobs WHERE state = 'running' AND lease_until < $1 ORDER BY id{{skip_locked}}) "
                       "RETURNING id, recording_id");
    session_ = Locking("SELECT start_hundredths, created_at, expires_at, address_hash, used_by FROM sessions WHERE token_hash = $1"
                       "{{for_update}}");
  }

  void Migrate() {
    const auto c = db_->Hold();
    Transaction t(*c, d_);
    // Must come before the version is read: a second process then waits here and afterwards sees
    // the migrations the first one made.
    if (!d_.lockMigrations.empty()) c->Run(d_.lockMigrations);
    c->Run("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at BIGINT NOT NULL)");
    // COALESCE turns the NULL that MAX gives on an empty table into 0, which Int can read.
    const int have = static_cast<int>(c->Run("SELECT COALESCE(MAX(version), 0) FROM schema_migrations").rows.at(0).Int(0));
    int known = 0;
    for (const EmbeddedFile& m : Migrations()) known = std::max(known, MigrationNumber(m.name));
    // An older program must not work on tables whose later shape it does not know.
    if (have > known) {
      throw StoreError("the database has migration " + std::to_string(have) + ", newer than this board's " + std::to_string(known));
    }
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Migrations run in the order Migrations() lists them; `have` stays at its starting value, so
    // the list must be in ascending order for one to build on another.
    for (const EmbeddedFile& m : Migrations()) {
      const int number = MigrationNumber(m.name);
      if (number <= have) continue;
      // The script and its row in schema_migrations belong to one transaction, so a migration must
      // not contain a BEGIN or COMMIT of its own.
      c->Script(MigrationText(m.text, d_.key));
      c->Run("INSERT INTO schema_migrations (version, name, applied_at) VALUES ($1, $2, $3)", {number, m.name, now});
    }
    t.Commit();
  }

  void AddSession(const Session& s) override {
    // A single statement is atomic by itself and needs no Transaction.
    db_->Hold()->Run("INSERT INTO sessions (token_hash, start_hundredths, created_at, expires_at, address_hash) VALUES ($1, $2, $3, $4, $5)",
                     {s.tokenHash, s.startHundredths, s.createdAt, s.expiresAt, s.addressHash});
  }

  Submitted AddRecording(const NewRecording& r) override {
    const auto c = db_->Hold();
    // Answers an ordinary duplicate before a write transaction is begun. A duplicate that arrives
    // after this look is caught by the ON CONFLICT of the insert.
    if (auto known = Known(*c, r.sha256)) return *known;
    Transaction t(*c, d_);
    Submitted out;
    std::string refusal = r.refusal;
    std::vector<std::string> flags = r.flags;
    bool takeSession = false;
    // An empty session hash marks an offline recording: it has no token to check or spend, and its
    // session_hash is stored as NULL.
    if (!r.sessionHash.empty()) {
      // Locked until the end: of two recordings that show one token, one takes it.
      const SqlResult found = c->Run(session_, {r.sessionHash});
      std::optional<Session> session;
      std::optional<std::int64_t> usedBy;
      if (!found.rows.empty()) {
        const SqlRow& row = found.rows[0];
        session = Session{r.sessionHash, static_cast<std::uint32_t>(row.Int(0)), row.Int(1), row.Int(2), row.Text(3)};
        if (!row.IsNull(4)) usedBy = row.Int(4);
      }
      // Called even when no session was found, with a null pointer, so that an unknown token gets
      // its reason too.
      const std::string why = SessionRefusal(session ? &*session : nullptr, usedBy, r.startHundredths, r.receivedAt);
      // A refusal the caller brought along wins over the session's, but the session is looked up
      // either way because its token may have to be spent.
      if (refusal.empty()) refusal = why;
      // A token that was good is spent by the recording that shows it, whatever becomes of that.
      takeSession = session && !usedBy && r.receivedAt < session->expiresAt;
      // Adds a flag and leaves the state alone: a recording that is too fast can still be pending.
      if (session && PlayedFasterThanTheClock(*session, r.machineNs, r.receivedAt)) flags.push_back(kFasterThanTheClockFlag);
    }
    out.state = refusal.empty() ? State::kPending : State::kRefused;
    out.reason = refusal;
    const std::string flagText = Join(flags);
    // RETURNING yields the new id, or no row at all when the SHA-256 is already there; that is how
    // a duplicate shows.
    const SqlResult inserted =
        c->Run("INSERT INTO recordings (sha256, body, size, received_at, address_hash, kind, pc, session_hash, start_hundredths, "
               "machine_ns, events, flags, state, reason, build) "
               "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, '') ON CONFLICT (sha256) DO NOTHING RETURNING id",
               {r.sha256, r.body, static_cast<std::int64_t>(r.body.size()), r.receivedAt, r.addressHash,
                r.sessionHash.empty() ? "offline" : "session", r.pc,
                r.sessionHash.empty() ? SqlValue(nullptr) : SqlValue(r.sessionHash), r.startHundredths,
                static_cast<std::int64_t>(r.machineNs), static_cast<std::int64_t>(r.events), flagText, StateName(out.state), refusal});
    // Up to here the session has only been read, so rolling back leaves the token unspent by this
    // call.
    if (inserted.rows.empty()) {
      // The same recording came in another transaction meanwhile: that one is it.
      t.Rollback();
      if (auto known = Known(*c, r.sha256)) return *known;
      throw StoreError("recording " + r.sha256 + " neither stored nor found");
    }
    out.id = inserted.rows[0].Int(0);
    // Has to follow the insert, because used_by holds the id of the new recording.
    if (takeSession) {
      c->Run("UPDATE sessions SET used_by = $1 WHERE token_hash = $2 AND used_by IS NULL", {out.id, r.sessionHash});
    }
    Log(*c, out.id, "received", std::to_string(r.body.size()) + " bytes" + (flags.empty() ? "" : ", flagged " + flagText), r.receivedAt);
    // The job is queued in the recording's own transaction, so no pending recording is stored
    // without a job to decide it. A refused one gets a log line instead.
    if (out.state == State::kPending) {
      c->Run("INSERT INTO jobs (recording_id, kind, build, state, attempts, error, created_at, updated_at) "
             "VALUES ($1, 'verify', '', 'queued', 0, '', $2, $2)",
             {out.id, r.receivedAt});
      Notify(*c, 1);
    } else {
      Log(*c, out.id, "refused", refusal, r.receivedAt);
    }
    t.Commit();
    return out;
  }

  // Gathers one recording with its entries, results and log. Hidden recordings are returned as
  // well, with their reason; Board and EntriesOfName are where they are left out.
  std::optional<RecordingInfo> Recording(std::int64_t id) override {
    const auto c = db_->Hold();
    const SqlResult found = c->Run("SELECT sha256, size, received_at, kind, pc, start_hundredths, machine_ns, events, flags, state, "
                                   "reason, build, hidden_reason FROM recordings WHERE id = $1",
                                   {id});
    if (found.rows.empty()) return std::nullopt;
    const SqlRow& s = found.rows[0];
    RecordingInfo r;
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
    // The loop keeps the temporary result alive, since `rows` is a member of it.
    for (const SqlRow& e : c->Run("SELECT name, score FROM entries WHERE recording_id = $1 ORDER BY score DESC, id", {id}).rows) {
      r.entries.push_back({e.Text(0), static_cast<int>(e.Int(1))});
    }
    for (const SqlRow& x : c->Run("SELECT build, outcome, reason, at FROM results WHERE recording_id = $1 ORDER BY at, build", {id}).rows) {
      r.results.push_back({x.Text(0), x.Text(1), x.Text(2), x.Int(3)});
    }
    for (const SqlRow& l : c->Run("SELECT at, event, detail FROM log WHERE recording_id = $1 ORDER BY id", {id}).rows) {
      r.log.push_back({l.Int(0), l.Text(1), l.Text(2)});
    }
    return r;
  }

  std::optional<std::string> RecordingBody(std::int64_t id) override {
    const SqlResult found = db_->Hold()->Run("SELECT body FROM recordings WHERE id = $1", {id});
    if (found.rows.empty()) return std::nullopt;
    return found.rows[0].Text(0);
  }

  // Ranks the entries within each pair of kind and pc, and cuts after ranking. Equal scores go to
  // the recording received first, then to the lower entry id: with perCategory 2 and scores 90,
  // 80, 80, the earlier 80 takes the second place and the later one is left out. Sorting kind in
  // descending order puts "session" before "offline".
  std::vector<BoardRow> Board(int perCategory) override {
    const auto c = db_->Hold();
    return Rows(*c, c->Run("SELECT kind, pc, recording_id, name, score, received_at, flags FROM ("
                           "  SELECT r.kind, r.pc, e.recording_id, e.name, e.score, r.received_at, r.flags,"
                           "         ROW_NUMBER() OVER (PARTITION BY r.kind, r.pc ORDER BY e.score DESC, r.received_at, e.id) AS place"
                           "  FROM entries e JOIN recordings r ON r.id = e.recording_id"
                           "  WHERE r.state = 'verified' AND r.hidden_reason IS NULL) ranked "
                           "WHERE place <= $1 ORDER BY kind DESC, pc, place",
                           {perCategory}));
  }

  // Gives the columns in the same order as Board, as Rows reads them by position.
  std::vector<BoardRow> EntriesOfName(const std::string& name) override {
    const auto c = db_->Hold();
    return Rows(*c, c->Run("SELECT r.kind, r.pc, e.recording_id, e.name, e.score, r.received_at, r.flags "
                           "FROM entries e JOIN recordings r ON r.id = e.recording_id "
                           "WHERE e.name = $1 AND r.state = 'verified' AND r.hidden_reason IS NULL "
                           "ORDER BY e.score DESC, r.received_at, e.id LIMIT 1000",
                           {name}));
  }

  // Takes a job for `worker` until `leaseUntil`, or gives none when nothing fits. The caller
  // supplies the lease token and needs the returned Job, which carries it, for the later calls.
  std::optional<Job> ClaimJob(const std::string& worker, const std::string& build, const std::string& leaseToken, Millis leaseUntil,
                              Millis now) override {
    const auto c = db_->Hold();
    Transaction t(*c, d_);
    const SqlResult claimed = c->Run(claim_, {leaseToken, leaseUntil, worker, now, build});
    if (claimed.rows.empty()) return std::nullopt;
    const SqlRow& row = claimed.rows[0];
    Job job;
    job.id = row.Int(0);
    job.recordingId = row.Int(1);
    job.reverify = row.Text(2) == "reverify";
    job.build = row.Text(3);
    // RETURNING gives the values after the update, so a job's first run reads 1 here.
    job.attempts = static_cast<int>(row.Int(4));
    job.leaseToken = leaseToken;
    Log(*c, job.recordingId, job.reverify ? "reverify-started" : "verify-started",
        "job " + std::to_string(job.id) + ", run " + std::to_string(job.attempts) + ", " + worker, now);
    t.Commit();
    return job;
  }

  // False means the job is no longer this worker's: it was requeued, finished or claimed under
  // another token. The expiry time itself is not checked, so a lease that has run out can still be
  // renewed until RequeueExpired takes it.
  bool RenewLease(const Job& job, Millis leaseUntil) override {
    return db_->Hold()
               ->Run("UPDATE jobs SET lease_until = $1 WHERE id = $2 AND lease_token = $3 AND state = 'running'",
                     {leaseUntil, job.id, job.leaseToken})
               .changed == 1;
  }

  bool CompleteJob(const Job& job, const Verdict& v, Millis now) override {
    const auto c = db_->Hold();
    Transaction t(*c, d_);
    // Comes first so that a worker that lost its lease writes nothing: its late verdict is dropped
    // and the caller gets false.
    if (!EndLease(*c, job, "done", "", now)) return false;
    if (!job.reverify) {
      // Only a pending recording takes a verdict. If it was decided before, the job still ends as
      // done, but no entries are added a second time.
      const SqlResult decided =
          c->Run("UPDATE recordings SET state = $1, reason = $2, build = $3, verified_at = $4 WHERE id = $5 AND state = 'pending'",
                 {StateName(v.state), v.reason, v.build, now, job.recordingId});
      if (decided.changed == 1) {
        for (const Entry& e : v.entries) {
          c->Run("INSERT INTO entries (recording_id, name, score) VALUES ($1, $2, $3)", {job.recordingId, e.name, e.score});
        }
        PutResult(*c, job.recordingId, v.build, StateName(v.state), v.reason, now);
        std::string detail = v.build;
        for (const Entry& e : v.entries) detail += ", " + e.name + " " + std::to_string(e.score);
        if (!v.reason.empty()) detail += ": " + v.reason;
        Log(*c, job.recordingId, StateName(v.state), detail, now);
      }
    } else {
      // A reverify leaves the recording's state and entries as they are and records how this build
      // fared; any verdict but verified counts as incompatible.
      const char* outcome = v.state == State::kVerified ? "verified" : "incompatible";
      PutResult(*c, job.recordingId, job.build, outcome, v.reason, now);
      Log(*c, job.recordingId, v.state == State::kVerified ? "reverified" : "incompatible",
          job.build + (v.reason.empty() ? "" : ": " + v.reason), now);
    }
    t.Commit();
    return true;
  }

  bool FailJob(const Job& job, const std::string& error, int maxAttempts, Millis now) override {
    const auto c = db_->Hold();
    Transaction t(*c, d_);
    // ClaimJob has already counted this run: with maxAttempts 3, runs 1 and 2 go back to the queue
    // and run 3 ends the job.
    const bool last = job.attempts >= maxAttempts;
    if (last) {
      if (!EndLease(*c, job, "failed", error, now)) return false;
      const std::string reason = "the playback could not be run: " + error;
      // A reverify that cannot be run says nothing against a recording already verified, so the
      // recording is left alone.
      if (!job.reverify) {
        c->Run("UPDATE recordings SET state = 'refused', reason = $1, verified_at = $2 WHERE id = $3 AND state = 'pending'",
               {reason, now, job.recordingId});
      }
      Log(*c, job.recordingId, "failed", "job " + std::to_string(job.id) + " after " + std::to_string(job.attempts) + " runs: " + error, now);
    } else {
      if (!EndLease(*c, job, "queued", error, now)) return false;
      Log(*c, job.recordingId, "retry", "job " + std::to_string(job.id) + ": " + error, now);
      Notify(*c, 1);
    }
    t.Commit();
    return true;
  }

  // Gives back a job that was not run to its end, without charging it for the run: a claim took
  // attempts from 1 to 2, this sets it back to 1, and the next claim makes it 2 again.
  bool ReleaseJob(const Job& job, Millis now) override {
    const auto c = db_->Hold();
    Transaction t(*c, d_);
    const SqlResult released =
        c->Run("UPDATE jobs SET state = 'queued', attempts = attempts - 1, lease_token = NULL, lease_until = NULL, worker = NULL, "
               "updated_at = $1 WHERE id = $2 AND lease_token = $3 AND state = 'running'",
               {now, job.id, job.leaseToken});
    if (released.changed != 1) return false;
    Log(*c, job.recordingId, "requeued", "job " + std::to_string(job.id) + ": the board stopped", now);
    Notify(*c, 1);
    t.Commit();
    return true;
  }

  int RequeueExpired(Millis now) override {
    const auto c = db_->Hold();
    Transaction t(*c, d_);
    // Rows another worker is requeueing at the same time are left to it.
    const SqlResult expired = c->Run(requeue_, {now});
    for (const SqlRow& row : expired.rows) {
      Log(*c, row.Int(1), "requeued", "job " + std::to_string(row.Int(0)) + ": its lease ran out", now);
    }
    const int n = static_cast<int>(expired.rows.size());
    if (n > 0) Notify(*c, n);
    t.Commit();
    return n;
  }

  // Queues a reverify of the verified recordings that have no result for `build`. The result
  // CompleteJob stores for a first verification counts too, so the build that verified a recording
  // does not run it again. Repeating the call adds nothing while jobs wait or run, but a failed
  // job does not stand in the way of a new one.
  int QueueReverify(const std::string& build, Millis now) override {
    const auto c = db_->Hold();
    Transaction t(*c, d_);
    const SqlResult queued =
        c->Run("INSERT INTO jobs (recording_id, kind, build, state, attempts, error, created_at, updated_at) "
               "SELECT r.id, 'reverify', $1, 'queued', 0, '', $2, $2 "
               "FROM recordings r WHERE r.state = 'verified' "
               "AND NOT EXISTS (SELECT 1 FROM results x WHERE x.recording_id = r.id AND x.build = $1) "
               "AND NOT EXISTS (SELECT 1 FROM jobs j WHERE j.recording_id = r.id AND j.kind = 'reverify' AND j.build = $1 "
               "AND j.state IN ('queued', 'running')) ORDER BY r.id",
               {build, now});
    const int n = static_cast<int>(queued.changed);
    if (n > 0) Notify(*c, n);
    t.Commit();
    return n;
  }

  QueueCounts Queue() override {
    QueueCounts q;
    // Finished jobs are not counted. The WHERE lets three states through, so what is neither
    // queued nor running below is failed.
    for (const SqlRow& row : db_->Hold()->Run("SELECT state, COUNT(*) FROM jobs WHERE state IN ('queued', 'running', 'failed') GROUP BY state").rows) {
      const std::string state = row.Text(0);
      (state == "queued" ? q.queued : state == "running" ? q.running : q.failed) = row.Int(1);
    }
    return q;
  }

  bool Hide(std::int64_t id, const std::string& reason, Millis now) override {
    const auto c = db_->Hold();
    Transaction t(*c, d_);
    // No row changes when the id is unknown; the return then rolls back and nothing is logged.
    // Hiding a recording again replaces its reason.
    if (c->Run("UPDATE recordings SET hidden_reason = $1 WHERE id = $2", {reason, id}).changed != 1) return false;
    Log(*c, id, "hidden", reason, now);
    t.Commit();
    return true;
  }

  // Stored with a NULL recording, so the line turns up in no recording's own log.
  void Note(const std::string& event, const std::string& detail, Millis now) override {
    db_->Hold()->Run("INSERT INTO log (at, recording_id, event, detail) VALUES ($1, NULL, $2, $3)", {now, event, detail});
  }

  bool TellsOfJobs() const override { return db_->TellsOfJobs(); }
  int AwaitJobs(std::chrono::milliseconds timeout) override { return db_->AwaitJobs(timeout); }

 private:
  // Where the dialect's clause is empty the mark simply disappears, which is why the queries have
  // no space before it.
  std::string Locking(std::string_view sql) const {
    return Substituted(sql, {{"for_update", d_.forUpdate}, {"skip_locked", d_.skipLocked}});
  }

  // The recording of this SHA-256 if there is one, as a duplicate's answer.
  static std::optional<Submitted> Known(SqlConnection& c, const std::string& sha256) {
    const SqlResult found = c.Run("SELECT id, state, reason FROM recordings WHERE sha256 = $1", {sha256});
    if (found.rows.empty()) return std::nullopt;
    Submitted out;
    out.id = found.rows[0].Int(0);
    out.duplicate = true;
    out.state = StateOf(found.rows[0].Text(1));
    out.reason = found.rows[0].Text(2);
    return out;
  }

  // Called before the commit, in the transaction that queued the jobs. A dialect with an empty
  // statement sends no word.
  void Notify(SqlConnection& c, int jobs) {
    if (!d_.notifyJobs.empty()) c.Run(d_.notifyJobs, {jobs});
  }

  static void Log(SqlConnection& c, std::int64_t recording, const std::string& event, const std::string& detail, Millis now) {
    c.Run("INSERT INTO log (at, recording_id, event, detail) VALUES ($1, $2, $3, $4)", {now, recording, event, detail});
  }

  // The job leaves `running` for `state`, if `job` still holds its lease.
  static bool EndLease(SqlConnection& c, const Job& job, const char* state, const std::string& error, Millis now) {
    return c.Run("UPDATE jobs SET state = $1, error = $2, lease_token = NULL, lease_until = NULL, updated_at = $3 "
                 "WHERE id = $4 AND lease_token = $5 AND state = 'running'",
                 {state, error, now, job.id, job.leaseToken})
               .changed == 1;
  }

  // There is one result for a recording and build; a later one overwrites its outcome, reason and
  // time.
  static void PutResult(SqlConnection& c, std::int64_t recording, const std::string& build, const std::string& outcome,
                        const std::string& reason, Millis now) {
    c.Run("INSERT INTO results (recording_id, build, outcome, reason, at) VALUES ($1, $2, $3, $4, $5) "
          "ON CONFLICT (recording_id, build) DO UPDATE SET outcome = excluded.outcome, reason = excluded.reason, at = excluded.at",
          {recording, build, outcome, reason, now});
  }

  // Expects the columns kind, pc, recording_id, name, score, received_at, flags, in that order. It
  // runs a second query, so the caller must still hold the connection.
  static std::vector<BoardRow> Rows(SqlConnection& c, const SqlResult& result) {
    std::vector<BoardRow> rows;
    for (const SqlRow& s : result.rows) {
      BoardRow row;
      row.category = CategoryName(s.Text(1), s.Text(0));
      row.recordingId = s.Int(2);
      row.name = s.Text(3);
      row.score = static_cast<int>(s.Int(4));
      row.receivedAt = s.Int(5);
      row.flags = Split(s.Text(6));
      rows.push_back(std::move(row));
    }
    // Read once for the whole list and looked up by recording id, instead of a query for each row.
    // The builds stay in the order of their results' times.
    std::map<std::int64_t, std::vector<std::string>> incompatible;
    for (const SqlRow& i : c.Run("SELECT recording_id, build FROM results WHERE outcome = 'incompatible' ORDER BY at").rows) {
      incompatible[i.Int(0)].push_back(i.Text(1));
    }
    for (BoardRow& row : rows) {
      if (const auto it = incompatible.find(row.recordingId); it != incompatible.end()) row.incompatible = it->second;
    }
    return rows;
  }

  // Must stay above `d_`, which refers into it: fields are initialised in the order they are
  // declared.
  std::unique_ptr<SqlDatabase> db_;
  const SqlDialect& d_;
  std::string claim_;    // ClaimJob's query in this dialect
  std::string requeue_;  // RequeueExpired's
  std::string session_;  // a session, locked
};

}  // namespace

// The store is handed out after its migrations have run; if Migrate throws, the store and its
// database are destroyed on the way out.
std::unique_ptr<Store> MakeSqlStore(std::unique_ptr<SqlDatabase> database) {
  auto store = std::make_unique<SqlStore>(std::move(database));
  store->Migrate();
  return store;
}

}  // namespace board

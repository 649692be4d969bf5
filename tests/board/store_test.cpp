// The SQLite store: sessions taken once, each recording once, jobs held by their leases, the
// board's ranking, reverification on a later build, and the migrations.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "board/sqlite_store.h"
#include "board/store.h"
#include "board_test_util.h"

namespace {

using namespace board;

constexpr Millis kNow = 1'800'000'000'000;
constexpr Millis kLease = 30'000;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store = OpenStore("sqlite:" + dir / "board.db", error);
    ASSERT_NE(store, nullptr) << error;
  }

  static NewRecording Recording(const std::string& sha, const std::string& session = "", std::uint32_t start = 0) {
    NewRecording r;
    r.sha256 = sha;
    r.body = "recording " + sha;
    r.addressHash = "address";
    r.receivedAt = kNow;
    r.sessionHash = session;
    r.startHundredths = start;
    return r;
  }

  void AddSession(const std::string& hash, std::uint32_t start, Millis createdAt = kNow - 60'000) {
    store->AddSession({hash, start, createdAt, createdAt + kSessionLifetimeMs, "address"});
  }

  // Plays the next queued job: verified with these entries.
  std::int64_t Verify(std::vector<Entry> entries, const std::string& build = "build-a") {
    const auto job = store->ClaimJob("worker", "lease-" + std::to_string(++leases), kNow + kLease, kNow);
    EXPECT_TRUE(job);
    if (!job) return 0;
    Verdict v;
    v.state = State::kVerified;
    v.entries = std::move(entries);
    v.build = build;
    EXPECT_TRUE(store->CompleteJob(*job, v, kNow));
    return job->recordingId;
  }

  board_testing::TempDir dir;
  std::unique_ptr<Store> store;
  int leases = 0;
};

TEST_F(StoreTest, ASessionAdmitsOneRecordingWithItsStartTime) {
  AddSession("fresh", 1234);
  AddSession("spent", 1234);
  AddSession("old", 1234, kNow - kSessionLifetimeMs - 1);
  AddSession("wrong", 1234);
  store->AddRecording(Recording("first-of-spent", "spent", 1234));
  struct Case {
    std::string sha, session;
    std::uint32_t start;
    State state;
    std::string reason;
  } const cases[] = {
      {"a", "fresh", 1234, State::kPending, ""},
      {"b", "fresh", 1234, State::kRefused, "session used (by recording "},
      {"c", "spent", 1234, State::kRefused, "session used"},
      {"d", "nobody", 1234, State::kRefused, "session unknown"},
      {"e", "old", 1234, State::kRefused, "session expired"},
      {"f", "wrong", 1235, State::kRefused, "start time not the session's"},
      // A token that was shown is spent, even by a recording it refused.
      {"g", "wrong", 1234, State::kRefused, "session used"},
      {"h", "", 99, State::kPending, ""},
  };
  for (const Case& c : cases) {
    const Submitted s = store->AddRecording(Recording(c.sha, c.session, c.start));
    EXPECT_EQ(s.state, c.state) << c.sha;
    EXPECT_EQ(s.reason.substr(0, c.reason.size()), c.reason) << c.sha << ": " << s.reason;
    const auto info = store->Recording(s.id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, c.session.empty() ? "offline" : "session");
  }
  // Only the recordings to be played have jobs: the first of "spent", "a" and "h".
  EXPECT_EQ(store->Queue().queued, 3);
}

TEST_F(StoreTest, ARecordingIsKeptOnceByItsHash) {
  const Submitted first = store->AddRecording(Recording("same"));
  NewRecording again = Recording("same");
  again.receivedAt = kNow + 1000;
  const Submitted second = store->AddRecording(again);
  EXPECT_FALSE(first.duplicate);
  EXPECT_TRUE(second.duplicate);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(store->Queue().queued, 1);
}

TEST_F(StoreTest, AResultIsTakenOnlyFromTheHolderOfTheLease) {
  const std::int64_t id = store->AddRecording(Recording("r")).id;
  const auto first = store->ClaimJob("one", "lease-1", kNow + kLease, kNow);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->recordingId, id);
  EXPECT_EQ(first->attempts, 1);
  EXPECT_FALSE(store->ClaimJob("two", "lease-2", kNow + kLease, kNow)) << "one job, held";
  EXPECT_TRUE(store->RenewLease(*first, kNow + 2 * kLease));
  EXPECT_EQ(store->RequeueExpired(kNow + kLease + 1), 0) << "renewed";

  // Its worker is gone: the lease runs out and another worker takes the job.
  EXPECT_EQ(store->RequeueExpired(kNow + 2 * kLease + 1), 1);
  const auto second = store->ClaimJob("two", "lease-2", kNow + 3 * kLease, kNow);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->attempts, 2);
  Verdict late;
  late.state = State::kRefused;
  late.reason = "late";
  EXPECT_FALSE(store->CompleteJob(*first, late, kNow)) << "a lost lease's result";
  EXPECT_FALSE(store->RenewLease(*first, kNow + 4 * kLease));

  Verdict v;
  v.state = State::kVerified;
  v.entries = {{"Väinö", 12}};
  v.build = "build-a";
  EXPECT_TRUE(store->CompleteJob(*second, v, kNow));
  EXPECT_FALSE(store->CompleteJob(*second, v, kNow)) << "twice";
  const auto info = store->Recording(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, State::kVerified);
  ASSERT_EQ(info->entries.size(), 1u);
  EXPECT_EQ(info->entries[0].name, "Väinö");
  EXPECT_EQ(info->build, "build-a");
  EXPECT_EQ(store->Queue().queued + store->Queue().running, 0);
}

TEST_F(StoreTest, ARunThatCannotBeDoneIsTriedAgainThenRefusesTheRecording) {
  const std::int64_t id = store->AddRecording(Recording("r")).id;
  for (int run = 1; run <= 3; ++run) {
    const auto job = store->ClaimJob("w", "lease-" + std::to_string(run), kNow + kLease, kNow);
    ASSERT_TRUE(job) << run;
    EXPECT_EQ(job->attempts, run);
    EXPECT_TRUE(store->FailJob(*job, "the player died", 3, kNow));
    EXPECT_EQ(store->Recording(id)->state, run < 3 ? State::kPending : State::kRefused);
  }
  EXPECT_FALSE(store->ClaimJob("w", "lease-4", kNow + kLease, kNow));
  EXPECT_EQ(store->Queue().failed, 1);
  EXPECT_EQ(store->Recording(id)->reason, "the playback could not be run: the player died");
}

TEST_F(StoreTest, AJobGivenBackIsQueuedWithoutCountingTheRun) {
  store->AddRecording(Recording("r"));
  const auto job = store->ClaimJob("w", "lease-1", kNow + kLease, kNow);
  ASSERT_TRUE(job);
  EXPECT_TRUE(store->ReleaseJob(*job, kNow));
  const auto again = store->ClaimJob("w", "lease-2", kNow + kLease, kNow);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attempts, 1);
}

TEST_F(StoreTest, TheBoardRanksEachCategoryBestFirstWithoutHiddenOrUnverifiedEntries) {
  struct Case {
    std::string sha, session, pc;
    int score;
    Millis at;
  } const recordings[] = {
      {"s1", "t1", "", 5, kNow}, {"s2", "t2", "", 9, kNow + 1}, {"s3", "t3", "", 9, kNow + 2}, {"s4", "t4", "", 7, kNow + 3},
      {"o1", "", "", 3, kNow}, {"p1", "", "386sx", 4, kNow},
  };
  for (const Case& c : recordings) {
    if (!c.session.empty()) AddSession(c.session, 0);
    NewRecording r = Recording(c.sha, c.session);
    r.pc = c.pc;
    r.receivedAt = c.at;
    ASSERT_EQ(store->AddRecording(r).state, State::kPending);
    Verify({{"N" + c.sha, c.score}});
  }
  // Not on the board: a refused recording, a pending one, a hidden one.
  store->AddRecording(Recording("refused", "unknown"));
  const std::int64_t hidden = store->AddRecording(Recording("hidden")).id;
  Verify({{"Nhidden", 99}});
  EXPECT_TRUE(store->Hide(hidden, "a name nobody should see", kNow));
  store->AddRecording(Recording("pending"));

  const std::vector<BoardRow> rows = store->Board(2);
  std::vector<std::string> got;
  for (const BoardRow& r : rows) got.push_back(r.category + ":" + r.name + ":" + std::to_string(r.score));
  EXPECT_EQ(got, (std::vector<std::string>{"session:Ns2:9", "session:Ns3:9", "offline:No1:3", "386sx offline:Np1:4"}));
  EXPECT_EQ(store->EntriesOfName("Ns4").size(), 1u);
  EXPECT_TRUE(store->EntriesOfName("Nhidden").empty());
  const auto info = store->Recording(hidden);
  ASSERT_TRUE(info && info->hiddenReason);
  EXPECT_EQ(info->log.back().event, "hidden");
}

TEST_F(StoreTest, AVerifiedRecordingThatALaterBuildPlaysOtherwiseIsMarkedNeverRescored) {
  const std::int64_t id = store->AddRecording(Recording("r")).id;
  Verify({{"Pekka", 4}}, "build-a");
  EXPECT_EQ(store->QueueReverify("build-a", kNow), 0) << "already verified on this build";
  EXPECT_EQ(store->QueueReverify("build-b", kNow), 1);
  EXPECT_EQ(store->QueueReverify("build-b", kNow), 0) << "already queued";
  const auto job = store->ClaimJob("w", "lease", kNow + kLease, kNow);
  ASSERT_TRUE(job && job->reverify);
  EXPECT_EQ(job->build, "build-b");
  Verdict v;
  v.state = State::kRefused;
  v.reason = "did not match: line 40";
  v.build = "build-b";
  ASSERT_TRUE(store->CompleteJob(*job, v, kNow));

  const auto info = store->Recording(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, State::kVerified);
  ASSERT_EQ(info->entries.size(), 1u);
  EXPECT_EQ(info->entries[0].score, 4);
  ASSERT_EQ(info->results.size(), 2u);
  EXPECT_EQ(info->results[1].outcome, "incompatible");
  const std::vector<BoardRow> rows = store->Board(100);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].incompatible, std::vector<std::string>{"build-b"});
  EXPECT_EQ(store->QueueReverify("build-b", kNow), 0);
}

TEST_F(StoreTest, OpeningAgainKeepsTheDataAndRunsNoMigrationTwice) {
  const std::int64_t id = store->AddRecording(Recording("kept")).id;
  store.reset();
  std::string error;
  store = OpenStore("sqlite:" + dir / "board.db", error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_EQ(store->Recording(id)->sha256, "kept");

  // A database a newer board has migrated is left alone.
  store.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "board.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO schema_migrations VALUES (9999, 'future', 0)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(OpenStore("sqlite:" + dir / "board.db", error), nullptr);
  EXPECT_NE(error.find("newer than this board's"), std::string::npos) << error;
  EXPECT_EQ(OpenStore("postgres://x", error), nullptr);
}

TEST(Migrations, TheKeyPlaceholderBecomesTheStoresOwnKey) {
  EXPECT_EQ(MigrationText("CREATE TABLE t (id {{key}}, u {{key}});", "INTEGER PRIMARY KEY"),
            "CREATE TABLE t (id INTEGER PRIMARY KEY, u INTEGER PRIMARY KEY);");
}

}  // namespace

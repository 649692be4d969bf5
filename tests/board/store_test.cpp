// The stores, SQLite and PostgreSQL, through one suite: sessions taken once, each recording
// once, jobs held by their leases and claimed once by many workers at a time, the board's
// ranking, reverification on a later build, word of queued jobs, and the migrations.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>

#include "board/sql.h"
#include "board/store.h"
#include "board_test_util.h"
#include "pg_cluster.h"

namespace {

using namespace board;
using board_testing::PgCluster;

constexpr Millis kNow = 1'800'000'000'000;
constexpr Millis kLease = 30'000;

NewRecording StoreTestRecording(const std::string& sha, const std::string& session = "", std::uint32_t start = 0) {
  NewRecording r;
  r.sha256 = sha;
  r.body = "recording " + sha;
  r.addressHash = "address";
  r.receivedAt = kNow;
  r.sessionHash = session;
  r.startHundredths = start;
  return r;
}

class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") {
      std::string why;
      cluster = board_testing::SharedCluster(why);
      if (cluster == nullptr) GTEST_SKIP() << "no PostgreSQL here: " << why;
      address = cluster->NewDatabase();
    } else {
      address = "sqlite:" + dir / "board.db";
    }
    store = Open();
    ASSERT_NE(store, nullptr);
  }

  std::unique_ptr<Store> Open() const {
    std::string error;
    auto s = OpenStore(address, error);
    EXPECT_NE(s, nullptr) << error;
    return s;
  }

  // Runs `sql` on the store's database from outside the store.
  void Sql(const std::string& sql) const {
    if (cluster != nullptr) {
      cluster->Sql(PgCluster::DatabaseOf(address), sql);
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "board.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  static NewRecording Recording(const std::string& sha, const std::string& session = "", std::uint32_t start = 0) {
    return StoreTestRecording(sha, session, start);
  }

  void AddSession(const std::string& hash, std::uint32_t start, Millis createdAt = kNow - 60'000) {
    store->AddSession({hash, start, createdAt, createdAt + kSessionLifetimeMs, "address"});
  }

  // Plays the next queued job: verified with these entries.
  std::int64_t Verify(std::vector<Entry> entries, const std::string& build = "build-a") {
    const auto job = store->ClaimJob("worker", build, "lease-" + std::to_string(++leases), kNow + kLease, kNow);
    EXPECT_TRUE(job);
    if (!job) return 0;
    Verdict v;
    v.state = State::kVerified;
    v.entries = std::move(entries);
    v.build = build;
    EXPECT_TRUE(store->CompleteJob(*job, v, kNow));
    return job->recordingId;
  }

  // Runs `body(i)` on `threads` threads that start together.
  static void AtOnce(int threads, const std::function<void(int)>& body) {
    std::barrier start(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
      running.emplace_back([&, i] {
        start.arrive_and_wait();
        body(i);
      });
    }
    for (std::thread& t : running) t.join();
  }

  board_testing::TempDir dir;
  PgCluster* cluster = nullptr;
  std::string address;
  std::unique_ptr<Store> store;
  int leases = 0;
};

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& store) { return store.param; });

TEST_P(StoreTest, ASessionAdmitsOneRecordingWithItsStartTime) {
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

TEST_P(StoreTest, ARecordingIsKeptOnceByItsHash) {
  const Submitted first = store->AddRecording(Recording("same"));
  NewRecording again = Recording("same");
  again.receivedAt = kNow + 1000;
  const Submitted second = store->AddRecording(again);
  EXPECT_FALSE(first.duplicate);
  EXPECT_TRUE(second.duplicate);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(store->Queue().queued, 1);
}

TEST_P(StoreTest, WhatManyProcessesSendAtOnceIsTakenOnce) {
  // Eight connections at once (as eight serve nodes): one session shown by eight recordings,
  // and one recording sent eight times.
  AddSession("shared", 77);
  std::vector<std::unique_ptr<Store>> stores(8);
  for (auto& own : stores) own = Open();
  std::vector<Submitted> bySession(8), bySha(8);
  AtOnce(8, [&](int i) { bySession[i] = stores[i]->AddRecording(Recording("session-" + std::to_string(i), "shared", 77)); });
  AtOnce(8, [&](int i) { bySha[i] = stores[i]->AddRecording(Recording("one-recording")); });
  int taken = 0, fresh = 0;
  for (int i = 0; i < 8; ++i) {
    taken += bySession[i].state == State::kPending ? 1 : 0;
    if (bySession[i].state == State::kRefused) {
      EXPECT_EQ(bySession[i].reason.substr(0, 12), "session used") << bySession[i].reason;
    }
    fresh += bySha[i].duplicate ? 0 : 1;
    EXPECT_EQ(bySha[i].id, bySha[0].id);
  }
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(store->Queue().queued, 2);
}

TEST_P(StoreTest, WorkersClaimingAtOnceTakeEachJobOnce) {
  constexpr int kJobs = 120, kWorkers = 6;
  for (int i = 0; i < kJobs; ++i) store->AddRecording(Recording("r" + std::to_string(i)));
  std::vector<std::vector<std::int64_t>> claimed(kWorkers);
  std::vector<std::unique_ptr<Store>> stores(kWorkers);
  for (auto& own : stores) own = Open();
  AtOnce(kWorkers, [&](int w) {
    Store* own = stores[w].get();
    for (int n = 0;; ++n) {
      const auto job = own->ClaimJob("w" + std::to_string(w), "build-a", "lease-" + std::to_string(w) + "-" + std::to_string(n),
                                     kNow + kLease, kNow);
      if (!job) break;
      claimed[w].push_back(job->recordingId);
      Verdict v;
      v.state = State::kVerified;
      v.build = "build-a";
      EXPECT_TRUE(own->CompleteJob(*job, v, kNow));
    }
  });
  std::multiset<std::int64_t> all;
  for (const auto& ids : claimed) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(std::set<std::int64_t>(all.begin(), all.end()).size(), all.size()) << "a job was claimed twice";
  const QueueCounts q = store->Queue();
  EXPECT_EQ(q.queued + q.running, 0);
}

TEST_P(StoreTest, AResultIsTakenOnlyFromTheHolderOfTheLease) {
  const std::int64_t id = store->AddRecording(Recording("r")).id;
  const auto first = store->ClaimJob("one", "build-a", "lease-1", kNow + kLease, kNow);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->recordingId, id);
  EXPECT_EQ(first->attempts, 1);
  EXPECT_FALSE(store->ClaimJob("two", "build-a", "lease-2", kNow + kLease, kNow)) << "one job, held";
  EXPECT_TRUE(store->RenewLease(*first, kNow + 2 * kLease));
  EXPECT_EQ(store->RequeueExpired(kNow + kLease + 1), 0) << "renewed";

  // Its worker is gone: the lease runs out and another worker takes the job.
  EXPECT_EQ(store->RequeueExpired(kNow + 2 * kLease + 1), 1);
  const auto second = store->ClaimJob("two", "build-a", "lease-2", kNow + 3 * kLease, kNow);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->attempts, 2);
  Verdict late;
  late.state = State::kRefused;
  late.reason = "late";
  EXPECT_FALSE(store->CompleteJob(*first, late, kNow)) << "a lost lease's result";
  EXPECT_FALSE(store->RenewLease(*first, kNow + 4 * kLease));
  EXPECT_FALSE(store->FailJob(*first, "late", 1, kNow));
  EXPECT_FALSE(store->ReleaseJob(*first, kNow));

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

TEST_P(StoreTest, ARunThatCannotBeDoneIsTriedAgainThenRefusesTheRecording) {
  const std::int64_t id = store->AddRecording(Recording("r")).id;
  for (int run = 1; run <= 3; ++run) {
    const auto job = store->ClaimJob("w", "build-a", "lease-" + std::to_string(run), kNow + kLease, kNow);
    ASSERT_TRUE(job) << run;
    EXPECT_EQ(job->attempts, run);
    EXPECT_TRUE(store->FailJob(*job, "the player died", 3, kNow));
    EXPECT_EQ(store->Recording(id)->state, run < 3 ? State::kPending : State::kRefused);
  }
  EXPECT_FALSE(store->ClaimJob("w", "build-a", "lease-4", kNow + kLease, kNow));
  EXPECT_EQ(store->Queue().failed, 1);
  EXPECT_EQ(store->Recording(id)->reason, "the playback could not be run: the player died");
}

TEST_P(StoreTest, AJobGivenBackIsQueuedWithoutCountingTheRun) {
  store->AddRecording(Recording("r"));
  const auto job = store->ClaimJob("w", "build-a", "lease-1", kNow + kLease, kNow);
  ASSERT_TRUE(job);
  EXPECT_TRUE(store->ReleaseJob(*job, kNow));
  const auto again = store->ClaimJob("w", "build-a", "lease-2", kNow + kLease, kNow);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attempts, 1);
}

TEST_P(StoreTest, TheBoardRanksEachCategoryBestFirstWithoutHiddenOrUnverifiedEntries) {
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

TEST_P(StoreTest, AVerifiedRecordingThatALaterBuildPlaysOtherwiseIsMarkedNeverRescored) {
  const std::int64_t id = store->AddRecording(Recording("r")).id;
  Verify({{"Pekka", 4}}, "build-a");
  EXPECT_EQ(store->QueueReverify("build-a", kNow), 0) << "already verified on this build";
  EXPECT_EQ(store->QueueReverify("build-b", kNow), 1);
  EXPECT_EQ(store->QueueReverify("build-b", kNow), 0) << "already queued";
  // A worker of another build leaves the check of build-b to build-b's workers.
  EXPECT_FALSE(store->ClaimJob("w", "build-a", "lease-a", kNow + kLease, kNow));
  const auto job = store->ClaimJob("w", "build-b", "lease", kNow + kLease, kNow);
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

TEST_P(StoreTest, JobsQueuedByOneProcessAreToldToTheOthersWhenTheStoreCanTell) {
  const auto other = Open();
  if (GetParam() == "sqlite") {
    // One process: its API wakes its own workers.
    EXPECT_FALSE(other->TellsOfJobs());
    EXPECT_EQ(other->AwaitJobs(std::chrono::milliseconds(10)), 0);
    return;
  }
  ASSERT_TRUE(other->TellsOfJobs());
  // The jobs told of until `expected` are, or a few seconds passed; then no more.
  const auto told = [&](int expected) {
    int jobs = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (jobs < expected && std::chrono::steady_clock::now() < until) jobs += other->AwaitJobs(std::chrono::milliseconds(200));
    EXPECT_EQ(other->AwaitJobs(std::chrono::milliseconds(100)), 0);
    return jobs;
  };
  EXPECT_GT(other->AwaitJobs(std::chrono::milliseconds(0)), 0) << "the first wait asks for a look at the queue";
  EXPECT_EQ(told(0), 0);
  store->AddRecording(Recording("told"));
  EXPECT_EQ(told(1), 1);
  Verify({{"Kalle", 3}});
  EXPECT_EQ(told(0), 0) << "a job done is no news";
  for (const char* sha : {"x", "y"}) {
    store->AddRecording(Recording(sha));
    Verify({{sha, 1}});
  }
  EXPECT_EQ(told(2), 2);
  EXPECT_EQ(store->QueueReverify("build-b", kNow), 3);
  EXPECT_EQ(told(3), 3) << "three queued in one step";
  // A job whose worker died is queued again: the others hear of it.
  const auto job = store->ClaimJob("w", "build-b", "lease", kNow + kLease, kNow);
  ASSERT_TRUE(job);
  EXPECT_EQ(store->RequeueExpired(kNow + kLease + 1), 1);
  EXPECT_EQ(told(1), 1);
}

TEST_P(StoreTest, StoresOpenedAtOnceOnAFreshDatabaseRunEachMigrationOnce) {
  store.reset();
  if (cluster != nullptr) {
    address = cluster->NewDatabase();
  } else {
    address = "sqlite:" + dir / "fresh.db";
  }
  std::atomic<int> opened{0};
  AtOnce(6, [&](int) { opened += Open() != nullptr ? 1 : 0; });
  EXPECT_EQ(opened, 6);
  store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->AddRecording(Recording("works")).state, State::kPending);
}

TEST_P(StoreTest, OpeningAgainKeepsTheDataAndRunsNoMigrationTwice) {
  const std::int64_t id = store->AddRecording(Recording("kept")).id;
  store.reset();
  store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Recording(id)->sha256, "kept");

  // A database a newer board has migrated is left alone.
  store.reset();
  Sql("INSERT INTO schema_migrations VALUES (9999, 'future', 0)");
  std::string error;
  EXPECT_EQ(OpenStore(address, error), nullptr);
  EXPECT_NE(error.find("newer than this board's"), std::string::npos) << error;
}

TEST(Stores, AnAddressIsRefusedWithItsReasonAndNoPassword) {
  struct Case {
    std::string address, error;
  } const cases[] = {
      {"mysql://x/y", "is not a store this board knows"},
      {"postgresql://vaskaro:s3cret@127.0.0.1:1/board", "postgresql://vaskaro:***@127.0.0.1:1/board: postgresql: cannot connect"},
      {"postgres://u@127.0.0.1:1/b?password=s3cret&connect_timeout=2", "?password=***&connect_timeout=2: postgresql: cannot connect"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(OpenStore(c.address, error), nullptr) << c.address;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
  EXPECT_TRUE(IsSharedStore("postgresql://db/board"));
  EXPECT_FALSE(IsSharedStore("sqlite:board.db"));
  EXPECT_EQ(PrintableAddress("postgresql://board@db.example:5432/board"), "postgresql://board@db.example:5432/board");
}

TEST(PostgresStore, AfterTheDatabaseRestartedTheNextOperationReconnects) {
  std::string why;
  PgCluster* cluster = board_testing::SharedCluster(why);
  if (cluster == nullptr) GTEST_SKIP() << "no PostgreSQL here: " << why;
  std::string error;
  const auto store = OpenStore(cluster->NewDatabase(), error);
  ASSERT_NE(store, nullptr) << error;
  store->Note("before", "", kNow);
  cluster->Stop("immediate");
  EXPECT_THROW(store->Queue(), StoreError);
  EXPECT_THROW(store->AwaitJobs(std::chrono::milliseconds(0)), StoreError);
  cluster->Restart();
  EXPECT_NO_THROW(store->Queue()) << "the first operation after the restart";
  EXPECT_GT(store->AwaitJobs(std::chrono::milliseconds(0)), 0) << "listening again, it asks for a look";
}

TEST(PostgresStore, AProcessHoldsNoMoreThanSixteenConnectionsHoweverManyAskAtOnce) {
  std::string why;
  PgCluster* cluster = board_testing::SharedCluster(why);
  if (cluster == nullptr) GTEST_SKIP() << "no PostgreSQL here: " << why;
  std::string error;
  const std::string address = cluster->NewDatabase();
  const auto store = OpenStore(address, error);
  ASSERT_NE(store, nullptr) << error;
  const std::string count = "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '" + PgCluster::DatabaseOf(address) +
                            "' AND application_name = 'vaskaro-board'";
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < 40; ++i) {
    askers.emplace_back([&, i] {
      for (int n = 0; !stop; ++n) {
        store->AddRecording(StoreTestRecording("r" + std::to_string(i) + "-" + std::to_string(n)));
        ++done;
      }
    });
  }
  int most = 0;
  for (int i = 0; i < 40; ++i) {
    most = std::max(most, std::atoi(cluster->Sql("postgres", count).c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  stop = true;
  for (std::thread& t : askers) t.join();
  EXPECT_LE(most, 16);
  EXPECT_GE(most, 8) << "the askers were not at it at once";
  EXPECT_GT(done, 40);
}

TEST(Migrations, TheKeyPlaceholderBecomesTheStoresOwnKey) {
  EXPECT_EQ(MigrationText("CREATE TABLE t (id {{key}}, u {{key}});", "INTEGER PRIMARY KEY"),
            "CREATE TABLE t (id INTEGER PRIMARY KEY, u INTEGER PRIMARY KEY);");
}

}  // namespace

#include "board/pg_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include "board/sql.h"

namespace board {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStatementTimeout = std::chrono::seconds(10);  // a database that does not answer is taken as gone
// Connections a process holds at most (and one more that listens): a database serves a
// number of them (max_connections), shared by every node and worker.
constexpr int kMaxConnections = 16;
constexpr const char* kJobsChannel = "vaskaro_board_jobs";
constexpr Oid kInt8 = 20;  // the types of the parameters, as PostgreSQL numbers them
constexpr Oid kText = 25;

// Ask for a look at the queue: jobs may have been queued while no one listened.
constexpr int kLook = std::numeric_limits<int>::max();

// What a connection has unless the URI says otherwise: a connection that does not come
// within seconds, and a peer that stops answering, are failures, not waits.
constexpr const char* kDefaultKeys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                        "tcp_user_timeout", "application_name", "client_encoding"};
constexpr const char* kDefaultValues[] = {"5", "1", "10", "3", "3", "10000", "vaskaro-board", "UTF8"};

// libpq's message on one line: its line breaks and tabs as single blanks, none at the end.
std::string Trimmed(const char* message) {
  std::string text;
  for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
    const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
    if (!blank) {
      text += *c;
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultFree>;

class PgConnection final : public SqlConnection {
 public:
  explicit PgConnection(PGconn* c) : c_(c) {}
  ~PgConnection() override { PQfinish(c_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* Raw() const { return c_; }

  // Fit to be used again: connected, outside a transaction, and with nothing come from the
  // server meanwhile (a restart ends the idle connections: they are readable then).
  bool Reusable() {
    if (broken_ || PQstatus(c_) != CONNECTION_OK || PQtransactionStatus(c_) != PQTRANS_IDLE) return false;
    pollfd p{PQsocket(c_), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  SqlResult Run(std::string_view sql, std::initializer_list<SqlValue> params) override {
    const std::string text(sql);
    std::vector<std::string> numbers;
    numbers.reserve(params.size());
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;
    for (const SqlValue& p : params) {
      if (const auto* i = std::get_if<std::int64_t>(&p)) {
        numbers.push_back(std::to_string(*i));
        values.push_back(numbers.back().c_str());
        lengths.push_back(0);
        formats.push_back(0);
        types.push_back(kInt8);
      } else if (const auto* t = std::get_if<std::string_view>(&p)) {
        // A text's binary form is its bytes: no copy, and no terminating NUL needed.
        values.push_back(t->data());
        lengths.push_back(static_cast<int>(t->size()));
        formats.push_back(1);
        types.push_back(kText);
      } else {
        values.push_back(nullptr);
        lengths.push_back(0);
        formats.push_back(0);
        types.push_back(0);
      }
    }
    if (PQsendQueryParams(c_, text.c_str(), static_cast<int>(values.size()), types.data(), values.data(), lengths.data(),
                          formats.data(), 0) == 0) {
      Fail("cannot send a statement");
    }
    return Answer();
  }

  void Script(std::string_view sql) override {
    const std::string text(sql);
    if (PQsendQuery(c_, text.c_str()) == 0) Fail("cannot send a statement");
    Answer();
  }

 private:
  // Waits for the socket until the deadline.
  void Wait(short events, Clock::time_point deadline) {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        broken_ = true;
        throw StoreError("postgresql: no answer within " + std::to_string(kStatementTimeout.count()) + " s");
      }
      pollfd p{PQsocket(c_), events, 0};
      if (p.fd < 0) Fail("no connection");
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n > 0) return;
      if (n < 0 && errno != EINTR) Fail("cannot wait for the database");
    }
  }

  // Sends what is left of the statement and reads every result of it.
  SqlResult Answer() {
    const auto deadline = Clock::now() + kStatementTimeout;
    for (int f = PQflush(c_); f != 0; f = PQflush(c_)) {
      if (f < 0) Fail("cannot send a statement");
      Wait(POLLIN | POLLOUT, deadline);
      if (PQconsumeInput(c_) == 0) Fail("cannot read the answer");
    }
    SqlResult out;
    std::string error;
    while (true) {
      while (PQisBusy(c_) != 0) {
        Wait(POLLIN, deadline);
        if (PQconsumeInput(c_) == 0) Fail("cannot read the answer");
      }
      const ResultPtr r(PQgetResult(c_));
      if (!r) break;
      switch (PQresultStatus(r.get())) {
        case PGRES_TUPLES_OK:
          for (int row = 0, rows = PQntuples(r.get()); row < rows; ++row) {
            SqlRow line;
            for (int column = 0, columns = PQnfields(r.get()); column < columns; ++column) {
              if (PQgetisnull(r.get(), row, column) != 0) {
                line.columns.emplace_back();
              } else {
                line.columns.emplace_back(std::string(PQgetvalue(r.get(), row, column),
                                                      static_cast<std::size_t>(PQgetlength(r.get(), row, column))));
              }
            }
            out.rows.push_back(std::move(line));
          }
          [[fallthrough]];
        case PGRES_COMMAND_OK:
          out.changed = std::atoll(PQcmdTuples(r.get()));
          break;
        default:
          if (error.empty()) error = Trimmed(PQresultErrorMessage(r.get()));
          break;
      }
    }
    if (PQstatus(c_) != CONNECTION_OK) broken_ = true;
    if (!error.empty()) throw StoreError("postgresql: " + error);
    return out;
  }

  [[noreturn]] void Fail(const std::string& what) {
    broken_ = true;
    const std::string why = Trimmed(PQerrorMessage(c_));
    throw StoreError("postgresql: " + what + (why.empty() ? "" : ": " + why));
  }

  PGconn* c_;
  bool broken_ = false;  // a failure left it in no state to be used again
};

class PgDatabase final : public SqlDatabase {
 public:
  explicit PgDatabase(std::string uri) : uri_(std::move(uri)) {}
  ~PgDatabase() override {
    for (PgConnection* c : idle_) delete c;
  }
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  const SqlDialect& Dialect() const override {
    static const SqlDialect dialect{
        "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY",
        "BEGIN",
        " FOR UPDATE",
        " FOR UPDATE SKIP LOCKED",
        "SELECT pg_advisory_xact_lock(7256103928)",
        std::string("SELECT pg_notify('") + kJobsChannel + "', CAST($1 AS TEXT))",
    };
    return dialect;
  }

  std::shared_ptr<SqlConnection> Hold() override {
    std::unique_ptr<PgConnection> c;
    {
      std::unique_lock lock(mutex_);
      const auto until = Clock::now() + kStatementTimeout;
      while (true) {
        while (!c && !idle_.empty()) {
          c.reset(idle_.back());
          idle_.pop_back();
          if (!c->Reusable()) {
            c.reset();
            --open_;
          }
        }
        if (c || open_ < kMaxConnections) break;
        if (freed_.wait_until(lock, until) == std::cv_status::timeout && idle_.empty() && open_ >= kMaxConnections) {
          throw StoreError("postgresql: no connection of this process came free within " + std::to_string(kStatementTimeout.count()) + " s");
        }
      }
      if (!c) ++open_;  // this one's place, while it connects
    }
    if (!c) {
      try {
        c = Connect();
      } catch (const StoreError&) {
        Forget();
        throw;
      }
    }
    return std::shared_ptr<SqlConnection>(c.release(), [this](SqlConnection* given) { GiveBack(static_cast<PgConnection*>(given)); });
  }

  bool TellsOfJobs() const override { return true; }

  int AwaitJobs(std::chrono::milliseconds timeout) override {
    std::lock_guard lock(listenMutex_);
    if (!listener_) {
      auto fresh = Connect();
      fresh->Run(std::string("LISTEN ") + kJobsChannel, {});
      listener_ = std::move(fresh);
      return kLook;
    }
    PGconn* c = listener_->Raw();
    pollfd p{PQsocket(c), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready > 0 && (PQconsumeInput(c) == 0 || PQstatus(c) != CONNECTION_OK)) {
      const std::string why = Trimmed(PQerrorMessage(c));
      listener_.reset();
      throw StoreError("postgresql: the connection that waits for jobs ended: " + why);
    }
    long jobs = 0;
    while (PGnotify* n = PQnotifies(c)) {
      jobs += std::max(1L, std::atol(n->extra));
      PQfreemem(n);
    }
    return static_cast<int>(std::min<long>(jobs, kLook));
  }

 private:
  std::unique_ptr<PgConnection> Connect() const {
    std::vector<const char*> keys(std::begin(kDefaultKeys), std::end(kDefaultKeys));
    std::vector<const char*> values(std::begin(kDefaultValues), std::end(kDefaultValues));
    // Last, so that what the URI says wins over the defaults.
    keys.push_back("dbname");
    values.push_back(uri_.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* raw = PQconnectdbParams(keys.data(), values.data(), 1);
    auto c = std::make_unique<PgConnection>(raw);
    if (raw == nullptr || PQstatus(raw) != CONNECTION_OK) {
      throw StoreError("postgresql: cannot connect: " + (raw != nullptr ? Trimmed(PQerrorMessage(raw)) : std::string("out of memory")));
    }
    if (PQsetnonblocking(raw, 1) != 0) throw StoreError("postgresql: " + Trimmed(PQerrorMessage(raw)));
    // The server's notices ("relation ... already exists, skipping") are not the board's to show.
    PQsetNoticeProcessor(raw, [](void*, const char*) {}, nullptr);
    return c;
  }

  void GiveBack(PgConnection* c) {
    if (!c->Reusable()) {
      delete c;
      Forget();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(c);
    }
    freed_.notify_one();
  }

  // A connection of this process is gone.
  void Forget() {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    freed_.notify_one();
  }

  const std::string uri_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<PgConnection*> idle_;  // under mutex_
  int open_ = 0;                     // connections held or idle, under mutex_
  std::mutex listenMutex_;
  std::unique_ptr<PgConnection> listener_;  // LISTENs on the jobs channel; under listenMutex_
};

}  // namespace

std::unique_ptr<Store> OpenPostgresStore(const std::string& uri, std::string& error) {
  try {
    return MakeSqlStore(std::make_unique<PgDatabase>(uri));
  } catch (const StoreError& e) {
    error = "the store " + PrintableAddress(uri) + ": " + e.what();
    return nullptr;
  }
}

}  // namespace board

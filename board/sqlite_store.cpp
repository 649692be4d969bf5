/*
 * Runs the shared SQL store on one SQLite database file. OpenSqliteStore opens and configures the
 * handle, wraps it in a SqliteDatabase and passes that to MakeSqlStore. An operation then borrows
 * the single connection through Hold, which locks a mutex until the borrowed pointer is gone, and
 * each Run prepares, binds and steps a Statement of its own. SQLite's error codes become
 * StoreError, which OpenSqliteStore turns into an error text and a null store.
 */
#include "board/sqlite_store.h"

#include <sqlite3.h>

#include <mutex>

#include "board/sql.h"

namespace board {
namespace {

constexpr int kBusyTimeoutMs = 10000;  // another process's write (reverify beside the server)

// A prepared statement whose parameters are written $1, $2, ... as every store writes them.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed because a string_view need not end in a zero byte.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) Fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int n, const SqlValue& value) {
    const std::string name = "$" + std::to_string(n);
    // SQLite treats $1 as a name, not a position, so the index is looked up; a $2 written twice is
    // one parameter and is bound once.
    const int index = sqlite3_bind_parameter_index(stmt_, name.c_str());
    if (index == 0) throw StoreError("no parameter " + name);
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* t = std::get_if<std::string_view>(&value)) {
      // SQLITE_TRANSIENT has SQLite copy the text, so the statement does not depend on the
      // caller's buffer.
      rc = sqlite3_bind_text(stmt_, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt_, index);
    }
    if (rc != SQLITE_OK) Fail();
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail();
    return false;
  }
  SqlRow Row() {
    SqlRow row;
    for (int i = 0, n = sqlite3_column_count(stmt_); i < n; ++i) {
      // The type is asked before column_text, which may convert the value, and column_bytes after
      // it, so that it measures the text form.
      if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) {
        row.columns.emplace_back();
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        row.columns.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))));
      }
    }
    return row;
  }

 private:
  [[noreturn]] void Fail() { throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db_)); }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  // Owns the handle from construction on; nothing else may close it once a SqliteConnection
  // exists.
  ~SqliteConnection() override { sqlite3_close(db_); }

  SqlResult Run(std::string_view sql, std::initializer_list<SqlValue> params) override {
    Statement s(db_, sql);
    int n = 0;
    for (const SqlValue& p : params) s.Bind(++n, p);
    SqlResult out;
    while (s.Step()) out.rows.push_back(s.Row());
    // Means something after an INSERT, UPDATE or DELETE; a SELECT leaves the previous count
    // standing.
    out.changed = sqlite3_changes(db_);
    return out;
  }

  void Script(std::string_view sql) override {
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw StoreError("sqlite: " + why);
    }
  }

 private:
  sqlite3* db_;
};

// One connection, one caller at a time.
class SqliteDatabase final : public SqlDatabase {
 public:
  explicit SqliteDatabase(sqlite3* db) : connection_(db) {}

  const SqlDialect& Dialect() const override {
    // BEGIN IMMEDIATE takes the database's write lock at the start, so there are no row locks to
    // ask for and the other words stay empty.
    static const SqlDialect dialect{"INTEGER PRIMARY KEY", "BEGIN IMMEDIATE", "", "", "", ""};
    return dialect;
  }

  std::shared_ptr<SqlConnection> Hold() override {
    std::unique_lock lock(mutex_);
    // The deleter unlocks the mutex in place of deleting. The last copy must go on the thread that
    // called Hold, and a second Hold on that thread before then would deadlock.
    auto held = std::shared_ptr<SqlConnection>(&connection_, [this](SqlConnection*) { mutex_.unlock(); });
    lock.release();
    return held;
  }

 private:
  std::mutex mutex_;
  SqliteConnection connection_;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    error = "cannot open the database '" + path + "': " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    // A failed open can still leave a handle to close; closing a null one does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  auto database = std::make_unique<SqliteDatabase>(db);
  try {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Lives inside the try block so that it is given back before MakeSqlStore, whose migrations
    // call Hold again.
    const auto c = database->Hold();
    c->Script("PRAGMA journal_mode = WAL");
    c->Script("PRAGMA synchronous = FULL");
    // SQLite keeps this setting per connection and ignores it inside a transaction, so it is set
    // here, before the migrations begin one.
    c->Script("PRAGMA foreign_keys = ON");
  } catch (const StoreError& e) {
    error = "the database '" + path + "': " + e.what();
    return nullptr;
  }
  try {
    return MakeSqlStore(std::move(database));
  } catch (const StoreError& e) {
    error = "the database '" + path + "': " + e.what();
    return nullptr;
  }
}

}  // namespace board

// The store over SQL: one set of queries and one set of migrations for every database the
// board keeps its store in. A database brings its connections (SqlDatabase) and the few words
// in which its SQL differs (SqlDialect); the store's operations (sql_store.cpp) are written
// once against them, with $1, $2, ... parameters.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board/store.h"

namespace board {

// A value for a $N parameter: NULL, a 64-bit integer or a text (which must outlive the call).
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view>;

// One row of an answer, each column as its text (an integer as its decimal digits), NULL as none.
struct SqlRow {
  std::vector<std::optional<std::string>> columns;
  bool IsNull(std::size_t column) const { return !columns.at(column).has_value(); }
  std::string Text(std::size_t column) const { return columns.at(column).value_or(""); }
  std::int64_t Int(std::size_t column) const;
};

struct SqlResult {
  std::vector<SqlRow> rows;
  std::int64_t changed = 0;  // rows an INSERT, UPDATE or DELETE touched
};

// One connection, used by one operation at a time. Every failure throws StoreError.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // One statement with its parameters.
  virtual SqlResult Run(std::string_view sql, std::initializer_list<SqlValue> params = {}) = 0;
  // Statements without parameters, one after another (a migration).
  virtual void Script(std::string_view sql) = 0;
};

// Where the SQL of two databases differs. In the store's queries {{for_update}} and
// {{skip_locked}} stand for the locking clauses; in the migrations {{key}} for the key.
struct SqlDialect {
  std::string key;            // an auto-numbered 64-bit primary key
  std::string begin;          // starts a transaction that will write
  std::string forUpdate;      // locks the rows a SELECT reads until the transaction ends
  std::string skipLocked;     // ... and passes over rows another transaction has locked
  std::string lockMigrations; // in the migrations' transaction: one process migrates at a time
  std::string notifyJobs;     // in a transaction that queued jobs, with $1 their number; empty: none
};

// A database's connections.
class SqlDatabase {
 public:
  virtual ~SqlDatabase() = default;
  virtual const SqlDialect& Dialect() const = 0;
  // A connection for one operation, given back when the last copy goes.
  virtual std::shared_ptr<SqlConnection> Hold() = 0;
  // Whether other processes' queued jobs are told of (AwaitJobs); otherwise workers look.
  virtual bool TellsOfJobs() const { return false; }
  // Waits up to `timeout` for word of queued jobs: how many there may be (0 for none).
  virtual int AwaitJobs(std::chrono::milliseconds timeout);
};

// The store over `database`, its migrations run; throws StoreError when they cannot be.
std::unique_ptr<Store> MakeSqlStore(std::unique_ptr<SqlDatabase> database);

// The text of migration `sql` for a store whose auto-numbered key is `key`.
std::string MigrationText(std::string_view sql, std::string_view key);
// `text` with every {{name}} of `words` replaced by its value.
std::string Substituted(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> words);

}  // namespace board

// The store in one SQLite file (write-ahead log, every commit synced): the default, for a
// board on one machine.
#pragma once

#include <memory>
#include <string>

#include "board/store.h"

namespace board {

// Opens (or makes) the database at `path` and runs the migrations it has not had; null with
// `error` set when that fails.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::string& error);

}  // namespace board

// The store in PostgreSQL (libpq), for a board on many machines: serve nodes and workers on any
// number of them share it. Its connections come from a pool, each statement with a deadline;
// a connection the database dropped (a restart, a network cut) is replaced at the next use.
// A transaction that queues jobs tells of them on a channel (NOTIFY), which idle workers
// LISTEN to.
#pragma once

#include <memory>
#include <string>

#include "board/store.h"

namespace board {

// Opens the store a PostgreSQL connection URI names and runs the migrations it has not had;
// null with `error` set when that fails.
std::unique_ptr<Store> OpenPostgresStore(const std::string& uri, std::string& error);

}  // namespace board

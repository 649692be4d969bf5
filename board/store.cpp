// What every store shares: the names of states and categories, the session rule, and the
// choice of store by its address.
#include "board/store.h"

#include "board/sqlite_store.h"

namespace board {

const char* StateName(State state) {
  switch (state) {
    case State::kPending: return "pending";
    case State::kVerified: return "verified";
    case State::kRefused: return "refused";
  }
  return "pending";
}

std::string CategoryName(const std::string& pc, const std::string& kind) {
  return pc.empty() ? kind : pc + " " + kind;
}

std::string SessionRefusal(const Session* session, std::optional<std::int64_t> usedBy, std::uint32_t start, Millis now) {
  if (session == nullptr) return "session unknown";
  if (usedBy) return "session used (by recording " + std::to_string(*usedBy) + ")";
  if (now >= session->expiresAt) return "session expired";
  if (start != session->startHundredths) return "start time not the session's";
  return {};
}

bool PlayedFasterThanTheClock(const Session& session, std::uint64_t machineNs, Millis now) {
  constexpr Millis kSlackMs = 5000;  // the host's clock and the board's may differ by this much
  const Millis wall = now - session.createdAt;
  return static_cast<Millis>(machineNs / 1'000'000) > wall + kSlackMs;
}

std::unique_ptr<Store> OpenStore(const std::string& address, std::string& error) {
  constexpr std::string_view kSqlite = "sqlite:";
  if (address.rfind(kSqlite, 0) == 0 && address.size() > kSqlite.size()) {
    return OpenSqliteStore(address.substr(kSqlite.size()), error);
  }
  error = "'" + address + "' is not a store this board knows (use sqlite:PATH)";
  return nullptr;
}

}  // namespace board

// What every store shares: the names of states and categories, the session rule, and the
// choice of store by its address.
#include "board/store.h"

#include "board/pg_store.h"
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

bool IsSharedStore(const std::string& address) {
  return address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0;
}

std::string PrintableAddress(const std::string& address) {
  if (!IsSharedStore(address)) return address;
  std::string out = address;
  // postgresql://USER:PASSWORD@HOST/...
  const std::size_t from = out.find("://") + 3;
  const std::size_t at = out.find('@', from), slash = out.find('/', from);
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    const std::size_t colon = out.find(':', from);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  // ...?password=PASSWORD&...
  for (std::size_t p = out.find("password=", from); p != std::string::npos; p = out.find("password=", p + 1)) {
    if (out[p - 1] != '?' && out[p - 1] != '&') continue;
    const std::size_t end = out.find('&', p);
    out.replace(p + 9, (end == std::string::npos ? out.size() : end) - p - 9, "***");
  }
  return out;
}

std::unique_ptr<Store> OpenStore(const std::string& address, std::string& error) {
  constexpr std::string_view kSqlite = "sqlite:";
  if (address.rfind(kSqlite, 0) == 0 && address.size() > kSqlite.size()) {
    return OpenSqliteStore(address.substr(kSqlite.size()), error);
  }
  if (IsSharedStore(address)) return OpenPostgresStore(address, error);
  error = "'" + PrintableAddress(address) + "' is not a store this board knows (use sqlite:PATH or postgresql://...)";
  return nullptr;
}

}  // namespace board

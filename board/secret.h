// Secrets of the board, all from the system's random source: session tokens, start times,
// lease tokens, and the salt with which submitters' addresses are hashed. None is built in and
// none is ever written to a log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace board {

// `count` bytes from getrandom(2); throws std::runtime_error when the source fails.
std::string RandomBytes(std::size_t count);
// A token of 32 random bytes, base64url without padding (43 characters).
std::string NewToken();
// A time of day in hundredths of a second, uniform over the day.
std::uint32_t RandomTimeOfDay();

// The salt in `path`, made there (mode 0600, 32 random bytes as hex) when there is none;
// false with `error` set when the file cannot be read or made, or is not a salt.
bool LoadOrMakeSalt(const std::string& path, std::string& salt, std::string& error);

// HMAC-SHA256 of `message` under `key`, as hex.
std::string HmacSha256Hex(std::string_view key, std::string_view message);

}  // namespace board

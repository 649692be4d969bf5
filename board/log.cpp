/*
 * Writes log lines with a UTC time in milliseconds to standard error and makes outside text
 * printable. LogLine prints what it gets, so such text has to go through Escaped first.
 */
#include "board/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace board {
namespace {

std::mutex logMutex;

}  // namespace

std::string Escaped(std::string_view text, std::size_t max) {
  std::string out;
  for (const char ch : text.substr(0, max)) {
    const auto c = static_cast<unsigned char>(ch);
    // The backslash is escaped too, so a written \x0a always stands for a real newline byte.
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  // The limit counts input bytes: 200 of them can grow to 800 characters before the dots.
  if (text.size() > max) out += "...";
  return out;
}

void LogLine(std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  std::lock_guard lock(logMutex);
  std::fprintf(stderr, "%s %.*s\n", stamp, static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

}  // namespace board

// The board's log: one line per request and per verification on standard error (for the
// journal), each with the time. Texts from outside are escaped; secrets are never written.
#pragma once

#include <string>
#include <string_view>

namespace board {

void LogLine(std::string_view text);
// A text from outside for a log line: control bytes and non-ASCII escaped, at most `max` bytes.
std::string Escaped(std::string_view text, std::size_t max = 200);

}  // namespace board

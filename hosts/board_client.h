// The game's side of the world TOP 100: asking a board for a session and sending it a
// recording, over HTTP(S). Used by vaskaro-replay (and through it by the launcher).
#pragma once

#include <string>

namespace hosts::board {

// The board's base address as given ("http://host:port/" or "https://host/some/path").
struct BoardUrl {
  std::string origin;  // scheme://host[:port]
  std::string base;    // the path before "api/v1/...", ending in '/'
};
// False when the text is not an http or https address.
bool ParseBoardUrl(const std::string& text, BoardUrl& url);

// A one-use session: its token and the start time of day "HH:MM:SS.cc" the board chose.
// False with `error` set when the board gives none.
bool NewSession(const std::string& url, std::string& token, std::string& start, std::string& error);

// Exit statuses of a submission.
inline constexpr int kSubmitVerified = 0;
inline constexpr int kSubmitRefused = 1;
inline constexpr int kSubmitInvalid = 2;      // the address or the file cannot be used
inline constexpr int kSubmitUnreachable = 4;  // no answer, or an answer that is not the board's
inline constexpr int kSubmitPending = 5;      // not verified within the wait

// Sends the recording at `path` to the board and waits up to `waitSeconds` for the board's
// playback of it; says what happened on standard output, one line per step.
int Submit(const std::string& url, const std::string& path, int waitSeconds);

}  // namespace hosts::board

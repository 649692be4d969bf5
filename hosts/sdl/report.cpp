/*
 * Decides whether a session ended by the player's wish, and otherwise turns the final text screen
 * into a report and appends it to a size-limited log. LogPath gives the place, ReportText the
 * text, and AppendToLog writes it, returning failures as a message.
 */
#include "hosts/sdl/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "machine/cp437.h"

namespace hosts::sdl::report {

bool PlayersEnd(const End& end) {
  if (end.playerQuit) return true;
  // Status 1 is never an ordinary end, even after graphics; status 0 without graphics counts only
  // if nothing was written after the last key.
  return end.status == 0 && (end.graphicsShown || !end.wroteAfterKey);
}

std::string ReportText(const machine::TextScreen& screen, int status, std::string_view prefix) {
  std::vector<std::string> lines = machine::TextLines(screen);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text = std::string(prefix) + "the game ended with status " + std::to_string(status) +
                     (lines.empty() ? "; its text screen was empty\n" : "; its text screen:\n");
  for (const std::string& line : lines) text += std::string(prefix) + "| " + machine::Cp437ToUtf8(line) + "\n";
  return text;
}

std::string LogPath(const Environment& env) {
  const std::string state = WindowStatePath(env);  // .../vaskaro/window
  // Swaps the last path component: /s/vaskaro/window becomes /s/vaskaro/vaskaro.log.
  return state.empty() ? state : state.substr(0, state.rfind('/')) + "/vaskaro.log";
}

bool AppendToLog(const std::string& path, std::string_view stamp, std::string_view text, std::string& problem) {
  std::error_code ec;
  // The error is ignored because the open below fails and reports it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) >= kLogLimit) {
    std::rename(path.c_str(), (path + ".old").c_str());
  }
  // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from hanging on
  // a pipe.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    problem = path + ": " + std::strerror(errno);
    return false;
  }
  // Checks the file actually opened, whatever the path named earlier.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    problem = path + " is not a regular file";
    return false;
  }
  const std::string entry = std::string(stamp) + " " + std::string(text);
  std::size_t done = 0;
  while (done < entry.size()) {
    const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so ENOSPC is reported. The message comes before close,
      // which may change errno.
      problem = path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    problem = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace hosts::sdl::report

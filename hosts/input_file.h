// Files of outside input (recordings, key scripts): opened without blocking and checked for
// what they are before anything is read. A regular file or a pipe is read; a folder or a
// device is refused as such, and a pipe with no writer reads as empty instead of hanging.
#pragma once

#include <cstddef>
#include <string>

namespace hosts {

// Opens `path` for reading (blocking reads from then on); -1 with `error` set when it is a
// folder, not a file, or cannot be opened. The caller closes the descriptor.
int OpenInputFile(const std::string& path, std::string& error);

// Reads the file whole, but never more than `limit` + 1 bytes: a longer file (or an endless
// pipe) gives `limit` + 1 bytes, for the caller to refuse.
bool ReadInputFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& error);

}  // namespace hosts

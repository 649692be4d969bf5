/*
 * Opens paths given from outside and reads them into memory up to a limit. ReadInputFile gets its
 * descriptor from OpenInputFile, which checks the kind of file on the open descriptor, so that
 * what was checked is what is read.
 */
#include "hosts/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hosts {

int OpenInputFile(const std::string& path, std::string& error) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    error = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a file (a device or a socket)";
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadInputFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& error) {
  bytes.clear();
  const int fd = OpenInputFile(path, error);
  if (fd < 0) return false;
  char chunk[65536];
  while (bytes.size() <= limit) {
    // One byte more than the limit may be asked for, which tells a file of exactly `limit` bytes
    // from a longer one: with a limit of 10 and 8 bytes held, 3 are wanted.
    const std::size_t want = limit + 1 - bytes.size() < sizeof chunk ? limit + 1 - bytes.size() : sizeof chunk;
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace hosts

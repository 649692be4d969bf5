// Preloaded into the real program by the fault tests: writes each fsync, fdatasync and rename
// it makes, in order, one a line with absolute paths, to the file named by VASKARO_CALL_LOG:
// "fsync PATH" (the file or folder the descriptor stands for) and "rename FROM TO".
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Absolute(int dirFd, const char* path) {
  if (path[0] == '/') return path;
  char base[PATH_MAX] = {};
  if (dirFd == AT_FDCWD) {
    if (::getcwd(base, sizeof base) == nullptr) return path;
  } else {
    const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
    if (::readlink(link.c_str(), base, sizeof base - 1) < 0) return path;
  }
  std::string out = std::string(base) + "/" + path;
  for (std::size_t at; (at = out.find("/./")) != std::string::npos;) out.erase(at, 2);
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "/.") == 0) out.erase(out.size() - 2);
  return out;
}

std::string PathOf(int fd) {
  char path[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (::readlink(link.c_str(), path, sizeof path - 1) < 0) return "?";
  return path;
}

void Log(const std::string& line) {
  const char* name = std::getenv("VASKARO_CALL_LOG");
  if (name == nullptr) return;
  const int saved = errno;
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
      // nothing to be done about a log that cannot be written
    }
    ::close(fd);
  }
  errno = saved;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  Log("fsync " + PathOf(fd));
  return Next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  Log("fsync " + PathOf(fd));
  return Next<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
  Log("rename " + Absolute(AT_FDCWD, from) + " " + Absolute(AT_FDCWD, to));
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  Log("rename " + Absolute(fromDir, from) + " " + Absolute(toDir, to));
  return Next<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  Log("rename " + Absolute(fromDir, from) + " " + Absolute(toDir, to));
  return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to, flags);
}

}  // extern "C"

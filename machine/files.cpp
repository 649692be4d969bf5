#include "machine/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace machine {
namespace {

constexpr char kCtrlZ = 26;
constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr std::size_t kChunk = 4096;
constexpr int kMaxLinkDepth = 40;          // symbolic links followed before giving up
constexpr const char* kTempSuffix = ".tmp";  // a new file is ".NAME.XXXXXX.tmp" beside NAME
constexpr std::size_t kTempRandom = 6;       // the X's
constexpr mode_t kNewFileMode = 0644;        // before the umask
constexpr auto kLockRetry = std::chrono::milliseconds(5);

enum class Kind { Free, TextRead, TextWrite, Raw };

struct OpenFile {
  Kind kind = Kind::Free;
  int fd = -1;
  std::vector<char> buffer;  // read-ahead (reading) or the whole text (writing)
  std::size_t position = 0;  // next byte of buffer when reading
  bool ended = false;        // reading: Ctrl-Z or the end of the file was reached
  std::string path;          // writing: the file written when closed (links followed)
  int writeError = 0;        // writing: the first failed write; the file is then not whole
  bool onlyNew = false;      // writing: the name must still be free when the file is closed
};

std::array<OpenFile, kMaxOpenFiles> files;  // the handle table
std::array<int, 5> faults{};                // pending injected error per FileOp
HostFileLock hostLock;                      // the host's own lock, if it has one

bool TakeFault(FileOp op, int& code) {
  int& fault = faults[static_cast<int>(op)];
  if (fault == 0) return false;
  code = fault;
  fault = 0;
  return true;
}

int ErrnoToDos(int err, int fallback) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    default:
      return fallback;
  }
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A plain name in the current directory; anything that could leave it is refused.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0' || c == '\\' || c == ':') return false;
  }
  return true;
}

// The spelling of an existing file that matches the name without regard to case, or the
// name itself when there is none.
std::string ResolveName(std::string_view name) {
  std::string exact(name);
  struct stat st {};
  if (::stat(exact.c_str(), &st) == 0) return exact;
  std::string found = exact;
  if (DIR* dir = ::opendir(".")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (SameNameIgnoringCase(entry->d_name, name)) {
        found = entry->d_name;
        break;
      }
    }
    ::closedir(dir);
  }
  return found;
}

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path stands for: symbolic links are followed, also to a target that does not
// exist yet, so that a save replaces the target and the link stays.
std::string FollowLinks(std::string path) {
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::array<char, 4096> target{};
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return path;
    std::string next(target.data(), static_cast<std::size_t>(n));
    if (next[0] != '/' && path.find('/') != std::string::npos) next = DirOf(path) + "/" + next;
    path = next;
  }
  return path;
}

// Opens without blocking (a FIFO would wait for a writer) and takes regular files only.
int OpenRegular(const std::string& path, int flags, int& fd) {
  fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoToDos(errno, kAccessDenied);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fd = -1;
    return kAccessDenied;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return 0;
}

int WriteAll(int fd, const std::vector<char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToDos(errno, kDiskWriteError);
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int SyncFile(int fd) {
  if (::fsync(fd) != 0 && errno != EINVAL) return ErrnoToDos(errno, kDiskWriteError);
  return 0;
}

// A change of names is on the disk once the folder is; a folder that cannot be flushed is no
// error.
void SyncFolder(const std::string& dir) {
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Gives a file a name that must still be free: at once where the file system can (a rename
// that does not replace, or a second link), else after a look at the name.
int RenameToFreeName(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return kFileExists;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return ErrnoToDos(errno, kAccessDenied);
#endif
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return kFileExists;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return ErrnoToDos(errno, kAccessDenied);
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return kFileExists;
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoToDos(errno, kAccessDenied);
  return 0;
}

// A file whose other names (hard links) or owner a new file would lose: written over in
// place, once the whole text is ready; the room is taken first, so a full disk fails early.
int RewriteInPlace(const OpenFile& f) {
  int fd = -1;
  if (const int code = OpenRegular(f.path, O_WRONLY, fd); code != 0) return code;
  const auto size = static_cast<off_t>(f.buffer.size());
  int code = 0;
  if (const int err = ::posix_fallocate(fd, 0, size); err != 0 && err != EINVAL && err != EOPNOTSUPP) {
    code = ErrnoToDos(err, kDiskWriteError);
  }
  if (code == 0) code = WriteAll(fd, f.buffer);
  if (code == 0 && ::ftruncate(fd, size) != 0) code = ErrnoToDos(errno, kDiskWriteError);
  if (code == 0) code = SyncFile(fd);
  if (::close(fd) != 0 && code == 0) code = ErrnoToDos(errno, kDiskWriteError);
  return code;
}

// Writes the text into a new file of its own beside the target, flushed to the disk, then
// renames it over the target (or, for a file that must be new, to the free name) and flushes
// the folder. On any failure the new file goes.
int ReplaceFile(const OpenFile& f) {
  struct stat old {};
  const bool exists = ::stat(f.path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (f.onlyNew && (exists || ::lstat(f.path.c_str(), &old) == 0)) return kFileExists;
  if (exists && old.st_nlink > 1) return RewriteInPlace(f);
  const std::string dir = DirOf(f.path);
  std::string temp = dir + "/." + BaseOf(f.path) + "." + std::string(kTempRandom, 'X') + kTempSuffix;
  const int fd = ::mkostemps(temp.data(), static_cast<int>(std::char_traits<char>::length(kTempSuffix)), O_CLOEXEC);
  if (fd < 0) return ErrnoToDos(errno, kAccessDenied);
  mode_t mode = kNewFileMode;
  if (exists) {
    mode = old.st_mode & 07777;
    struct stat mine {};
    if (::fstat(fd, &mine) != 0 ||
        ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)) {
      ::close(fd);
      ::unlink(temp.c_str());
      return RewriteInPlace(f);
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  int code = WriteAll(fd, f.buffer);
  if (code == 0 && ::fchmod(fd, mode) != 0) code = ErrnoToDos(errno, kAccessDenied);
  if (code == 0) code = SyncFile(fd);
  if (::close(fd) != 0 && code == 0) code = ErrnoToDos(errno, kDiskWriteError);
  if (code == 0) {
    if (f.onlyNew) {
      code = RenameToFreeName(temp, f.path);
    } else if (::rename(temp.c_str(), f.path.c_str()) != 0) {
      code = ErrnoToDos(errno, kAccessDenied);
    }
  }
  if (code != 0) {
    ::unlink(temp.c_str());
    return code;
  }
  SyncFolder(dir);
  return 0;
}

// Removes the new files of saves that were killed part-way; run by a lock holder, since
// every save makes its new file only while it holds the lock.
void RemoveLeftNewFiles(const std::string& path) {
  const std::string dir = DirOf(path);
  const std::string prefix = "." + BaseOf(path) + ".";
  const std::string suffix = kTempSuffix;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view n = entry->d_name;
    if (n.size() == prefix.size() + kTempRandom + suffix.size() && n.substr(0, prefix.size()) == prefix &&
        n.substr(n.size() - suffix.size()) == suffix) {
      ::unlink((dir + "/" + std::string(n)).c_str());
    }
  }
  ::closedir(d);
}

int FreeSlot() {
  for (int i = 0; i < kMaxOpenFiles; ++i) {
    if (files[i].kind == Kind::Free) return i;
  }
  return -1;
}

OpenFile* Lookup(int handle, Kind kind) {
  if (handle < 0 || handle >= kMaxOpenFiles || files[handle].kind != kind) return nullptr;
  return &files[handle];
}

int OpenForReading(int& handle, std::string_view name, Kind kind) {
  int code = 0;
  if (TakeFault(FileOp::Open, code)) return code;
  if (!IsPlainName(name)) return kPathNotFound;
  const int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  int fd = -1;
  code = OpenRegular(ResolveName(name), O_RDONLY, fd);
  if (code != 0) return code;
  OpenFile& f = files[slot];
  f = OpenFile{};
  f.kind = kind;
  f.fd = fd;
  handle = slot;
  return 0;
}

void Release(OpenFile& f) {
  if (f.fd >= 0) ::close(f.fd);
  f = OpenFile{};
}

// Next byte of a text file being read; false at the physical end (or a read error).
bool NextByte(OpenFile& f, char& c, int& error) {
  if (f.position == f.buffer.size()) {
    f.buffer.resize(kChunk);
    ssize_t n = 0;
    do {
      n = ::read(f.fd, f.buffer.data(), kChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error = ErrnoToDos(errno, kDiskReadError);
      f.buffer.clear();
      f.position = 0;
      return false;
    }
    f.buffer.resize(static_cast<std::size_t>(n));
    f.position = 0;
    if (n == 0) return false;
  }
  c = f.buffer[f.position++];
  return true;
}

bool PeekByte(OpenFile& f, char& c, int& error) {
  if (!NextByte(f, c, error)) return false;
  --f.position;
  return true;
}

}  // namespace

int OpenTextForReading(TextFile& file, std::string_view name) {
  return OpenForReading(file.handle, name, Kind::TextRead);
}

int CreateText(TextFile& file, std::string_view name) {
  int code = 0;
  if (TakeFault(FileOp::Create, code)) return code;
  if (!IsPlainName(name)) return kPathNotFound;
  const int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  const std::string path = FollowLinks(ResolveName(name));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // A read-only file is refused, as DOS refuses one with the read-only attribute.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return kAccessDenied;
  } else if (errno != ENOENT) {
    return ErrnoToDos(errno, kAccessDenied);
  }
  if (::access(DirOf(path).c_str(), W_OK | X_OK) != 0) return ErrnoToDos(errno, kAccessDenied);
  OpenFile& f = files[slot];
  f = OpenFile{};
  f.kind = Kind::TextWrite;
  f.path = path;
  file.handle = slot;
  return 0;
}

int CreateNewText(TextFile& file, std::string_view name) {
  int code = 0;
  if (TakeFault(FileOp::Create, code)) return code;
  if (!IsPlainName(name)) return kPathNotFound;
  const int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  const std::string path = ResolveName(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return kFileExists;
  if (::access(".", W_OK | X_OK) != 0) return ErrnoToDos(errno, kAccessDenied);
  OpenFile& f = files[slot];
  f = OpenFile{};
  f.kind = Kind::TextWrite;
  f.path = path;
  f.onlyNew = true;
  file.handle = slot;
  return 0;
}

int ReadTextLine(TextFile& file, BoundedText& line) {
  line.length = 0;
  OpenFile* f = Lookup(file.handle, Kind::TextRead);
  if (f == nullptr) return kFileNotOpen;
  int code = 0;
  if (TakeFault(FileOp::Read, code)) return code;
  if (f->ended) return 0;
  char c = 0;
  int error = 0;
  while (true) {
    if (!NextByte(*f, c, error) || c == kCtrlZ) {
      f->ended = true;
      return error;
    }
    if (c == kCr) {
      char next = 0;
      if (PeekByte(*f, next, error) && next == kLf) ++f->position;
      return error;
    }
    line.Append(c);  // past 255 characters the rest of the line is skipped
  }
}

int WriteTextLine(TextFile& file, std::string_view text) {
  OpenFile* f = Lookup(file.handle, Kind::TextWrite);
  if (f == nullptr) return kFileNotOpen;
  int code = 0;
  if (!TakeFault(FileOp::Write, code)) {
    f->buffer.insert(f->buffer.end(), text.begin(), text.end());
    f->buffer.push_back(kCr);
    f->buffer.push_back(kLf);
  }
  if (code != 0 && f->writeError == 0) f->writeError = code;
  return code;
}

int CloseText(TextFile& file) {
  OpenFile* f = Lookup(file.handle, Kind::TextRead);
  if (f == nullptr) f = Lookup(file.handle, Kind::TextWrite);
  if (f == nullptr) return kFileNotOpen;
  file.handle = -1;
  int code = 0;
  const bool faulted = TakeFault(FileOp::Close, code);
  if (f->kind == Kind::TextRead) {
    Release(*f);
    return faulted ? code : 0;
  }
  // Only a text written whole reaches the disk.
  if (!faulted) code = f->writeError != 0 ? f->writeError : ReplaceFile(*f);
  Release(*f);
  return code;
}

int OpenRaw(RawFile& file, std::string_view name) {
  return OpenForReading(file.handle, name, Kind::Raw);
}

int ReadRaw(RawFile& file, void* buffer, std::uint16_t count, std::uint16_t& got) {
  got = 0;
  OpenFile* f = Lookup(file.handle, Kind::Raw);
  if (f == nullptr) return kFileNotOpen;
  int code = 0;
  if (TakeFault(FileOp::Read, code)) return code;
  auto* out = static_cast<char*>(buffer);
  while (got < count) {
    const ssize_t n = ::read(f->fd, out + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToDos(errno, kDiskReadError);
    }
    if (n == 0) break;
    got = static_cast<std::uint16_t>(got + n);
  }
  return 0;
}

int CloseRaw(RawFile& file) {
  OpenFile* f = Lookup(file.handle, Kind::Raw);
  if (f == nullptr) return kFileNotOpen;
  file.handle = -1;
  Release(*f);
  int code = 0;
  if (TakeFault(FileOp::Close, code)) return code;
  return 0;
}

int DeleteFile(std::string_view name) {
  if (!IsPlainName(name)) return kPathNotFound;
  const std::string path = ResolveName(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return ErrnoToDos(errno, kFileNotFound);
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  if (::unlink(path.c_str()) != 0) return ErrnoToDos(errno, kAccessDenied);
  return 0;
}

int RenameFile(std::string_view from, std::string_view to) {
  if (!IsPlainName(from) || !IsPlainName(to)) return kPathNotFound;
  const std::string source = ResolveName(from);
  const std::string target = ResolveName(to);
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return ErrnoToDos(errno, kFileNotFound);
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  const int code = RenameToFreeName(source, target);
  if (code != 0) return code == kFileExists ? kAccessDenied : code;
  SyncFolder(".");
  return 0;
}

std::vector<std::string> ListFiles(std::string_view prefix) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(".")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view n = entry->d_name;
      if (n.size() < prefix.size() || !SameNameIgnoringCase(n.substr(0, prefix.size()), prefix)) continue;
      struct stat st {};
      if (::stat(entry->d_name, &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(n);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int LockFile(FileLock& lock, std::string_view name) {
  if (!IsPlainName(name)) return kPathNotFound;
  if (hostLock.take != nullptr) {
    if (!hostLock.take(name)) return kLockViolation;
    lock.hostHeld = true;
  }
  // A lock not had gives back the host's.
  const auto fail = [&lock](int code) {
    UnlockFile(lock);
    return code;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  while (true) {
    const std::string path = FollowLinks(ResolveName(name));
    bool onFolder = false;
    int fd = -1;
    int code = OpenRegular(path, O_RDONLY, fd);
    if (code == kFileNotFound) {
      onFolder = true;
      fd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      code = fd < 0 ? ErrnoToDos(errno, kPathNotFound) : 0;
    }
    if (code != 0) return fail(code);
    // A file system without locks is used without them.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd);
        return fail(kLockViolation);
      }
      std::this_thread::sleep_for(kLockRetry);
    }
    // The lock counts only if the name still stands for what was locked: another copy's save
    // may have put a new file in its place meanwhile.
    struct stat locked {};
    struct stat now {};
    ::fstat(fd, &locked);
    const bool present = ::stat(path.c_str(), &now) == 0;
    if (onFolder ? !present : present && now.st_dev == locked.st_dev && now.st_ino == locked.st_ino) {
      lock.fd = fd;
      RemoveLeftNewFiles(path);
      return 0;
    }
    ::close(fd);
  }
}

void UnlockFile(FileLock& lock) {
  if (lock.fd >= 0) ::close(lock.fd);
  lock.fd = -1;
  if (lock.hostHeld && hostLock.give != nullptr) hostLock.give();
  lock.hostHeld = false;
}

void SetHostFileLock(const HostFileLock& lock) { hostLock = lock; }

void InjectFileFault(FileOp op, int code) { faults[static_cast<int>(op)] = code; }

// Closes every file, forgets pending faults and the host's lock (called by ResetMachine).
void ResetFiles() {
  for (OpenFile& f : files) Release(f);
  faults.fill(0);
  hostLock = HostFileLock{};
}

}  // namespace machine

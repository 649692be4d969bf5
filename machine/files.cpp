#include "machine/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace machine {
namespace {

constexpr char kCtrlZ = 26;
constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr std::size_t kChunk = 4096;

enum class Kind { Free, TextRead, TextWrite, Raw };

struct OpenFile {
  Kind kind = Kind::Free;
  int fd = -1;
  std::vector<char> buffer;  // read-ahead (reading) or pending output (writing)
  std::size_t position = 0;  // next byte of buffer when reading
  bool ended = false;        // reading: Ctrl-Z or the end of the file was reached
  std::string path;          // writing: the name the file gets when closed
  std::string tempPath;      // writing: the file being written beside it
  int writeError = 0;        // writing: the first failed write; the file is then not whole
};

std::array<OpenFile, kMaxOpenFiles> files;  // the handle table
std::array<int, 5> faults{};                // pending injected error per FileOp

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
  const std::string path = ResolveName(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoToDos(errno, kAccessDenied);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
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
    const ssize_t n = ::read(f.fd, f.buffer.data(), kChunk);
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

int Flush(OpenFile& f) {
  std::size_t done = 0;
  while (done < f.buffer.size()) {
    const ssize_t n = ::write(f.fd, f.buffer.data() + done, f.buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToDos(errno, kDiskWriteError);
    }
    done += static_cast<std::size_t>(n);
  }
  f.buffer.clear();
  return 0;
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
  const std::string path = ResolveName(name);
  struct stat st {};
  mode_t mode = 0644;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    mode = st.st_mode & 0777;
  }
  const std::string temp = "." + path + ".new";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoToDos(errno, kAccessDenied);
  OpenFile& f = files[slot];
  f = OpenFile{};
  f.kind = Kind::TextWrite;
  f.fd = fd;
  f.path = path;
  f.tempPath = temp;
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
    if (f->buffer.size() >= kChunk) code = Flush(*f);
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
  if (!faulted) code = f->writeError != 0 ? f->writeError : Flush(*f);
  if (code == 0 && ::fsync(f->fd) != 0 && errno != EINVAL) code = ErrnoToDos(errno, kDiskWriteError);
  if (::close(f->fd) != 0 && code == 0) code = ErrnoToDos(errno, kDiskWriteError);
  f->fd = -1;
  // The new file replaces the old one only when it was written whole.
  if (code == 0 && ::rename(f->tempPath.c_str(), f->path.c_str()) != 0) {
    code = ErrnoToDos(errno, kAccessDenied);
  }
  if (code != 0) ::unlink(f->tempPath.c_str());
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

void InjectFileFault(FileOp op, int code) { faults[static_cast<int>(op)] = code; }

// Closes every file and forgets pending faults (called by ResetMachine).
void ResetFiles() {
  for (OpenFile& f : files) {
    if (f.kind == Kind::TextWrite) ::unlink(f.tempPath.c_str());
    Release(f);
  }
  faults.fill(0);
}

}  // namespace machine

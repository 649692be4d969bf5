// DOS-like files in the current directory. Names are matched without regard to case; an
// existing file keeps its own spelling. Every operation returns 0 or a DOS error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/text.h"

namespace machine {

inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;  // also a full disk
inline constexpr int kLockViolation = 33;  // another program holds the file locked
inline constexpr int kFileExists = 80;     // creating a new file: there is one of that name
inline constexpr int kFileNotOpen = 103;

inline constexpr int kMaxOpenFiles = 15;

struct TextFile {
  int handle = -1;
};

struct RawFile {
  int handle = -1;
};

struct FileLock {
  int fd = -1;
  bool hostHeld = false;  // the host's own lock is held too
};

// A name that is not a regular file (a directory, a FIFO, a device) is refused with access
// denied, at once: opening never blocks. A symbolic link stands for the file it points to.

// Text files. A created file is held in memory and written when it is closed: into a new
// file of a unique name beside the old one, flushed to the disk and renamed over it, so a
// failed save never touches the old file and leaves nothing behind. A file with more than one
// hard link, or whose owner could not be kept, is rewritten in place instead. The old file's
// mode is kept. Creating over a read-only file, or in a folder that may not be written, is
// refused with access denied.
int OpenTextForReading(TextFile& file, std::string_view name);
int CreateText(TextFile& file, std::string_view name);
// The same for a file that must be new, as DOS's "create new file": refused with kFileExists
// when the name is taken, when created or when closed; it never replaces a file.
int CreateNewText(TextFile& file, std::string_view name);
// A line is everything up to the next CR (13) or Ctrl-Z (26), at most 255 characters; the
// rest of a longer line is skipped up to its CR. A CR is followed by an optional LF; a lone LF
// is an ordinary character. Ctrl-Z or the end of the file ends the file: every later line is
// empty, and reading there is no error.
int ReadTextLine(TextFile& file, BoundedText& line);
// Writes the line and CR LF.
int WriteTextLine(TextFile& file, std::string_view line);
int CloseText(TextFile& file);

// Raw files, read only.
int OpenRaw(RawFile& file, std::string_view name);
int ReadRaw(RawFile& file, void* buffer, std::uint16_t count, std::uint16_t& got);
int CloseRaw(RawFile& file);

// Removes a file.
int DeleteFile(std::string_view name);
// Gives a file a new name; refused with access denied when the new name is taken, as DOS does,
// so that it never replaces a file.
int RenameFile(std::string_view from, std::string_view to);
// The names of the regular files here (links to them too) that begin with the prefix, without
// regard to case, sorted.
std::vector<std::string> ListFiles(std::string_view prefix);

// An advisory lock on a file (on its folder while there is no such file), held until
// UnlockFile or the program's end, so that copies of the program saving the same file take
// turns. Waits at most kLockWaitMs for another holder, then gives kLockViolation. The holder
// removes new files that a save killed part-way left beside the file.
inline constexpr int kLockWaitMs = 5000;
int LockFile(FileLock& lock, std::string_view name);
void UnlockFile(FileLock& lock);

// A host whose folder other programs share by other means than this machine's files (the
// page's tabs share the browser's store) adds a lock of its own. LockFile calls `take` first:
// it may wait, at most kLockWaitMs, brings the named file up to date from the shared store and
// says whether the lock was had (false: kLockViolation). `give` runs when the lock is released
// or could not be completed; the host stores the file there if it changed. Cleared by a reset.
struct HostFileLock {
  bool (*take)(std::string_view name) = nullptr;
  void (*give)() = nullptr;
};
void SetHostFileLock(const HostFileLock& lock);

// Test side: the next operation of this kind fails with the given DOS error code.
enum class FileOp { Open, Create, Read, Write, Close };
void InjectFileFault(FileOp op, int code);

}  // namespace machine

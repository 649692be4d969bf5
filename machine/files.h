// DOS-like files in the current directory. Names are matched without regard to case; an
// existing file keeps its own spelling. Every operation returns 0 or a DOS error code.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/text.h"

namespace machine {

inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;  // also a full disk
inline constexpr int kFileNotOpen = 103;

inline constexpr int kMaxOpenFiles = 15;

struct TextFile {
  int handle = -1;
};

struct RawFile {
  int handle = -1;
};

// Text files. A created file is written beside any old file of that name and takes its place
// only when it is closed whole, so a failed save never destroys the old file.
int OpenTextForReading(TextFile& file, std::string_view name);
int CreateText(TextFile& file, std::string_view name);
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

// Test side: the next operation of this kind fails with the given DOS error code.
enum class FileOp { Open, Create, Read, Write, Close };
void InjectFileFault(FileOp op, int code);

}  // namespace machine

/*
 * Checks the text and raw file calls against real files in the current directory, which the test
 * machine must provide empty, since some tests count its entries. Files are prepared with
 * WriteFile and inspected with ReadFile, while the platform calls under test return 0 or an error
 * code. Text output reaches its final name only when CloseText succeeds, and several checks depend
 * on that order. InjectFileFault makes a chosen operation fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "test_machine.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

// Reading past the end also returns 0 and gives an empty line, so count may exceed the lines in
// the file. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::vector<std::string> ReadLines(int count) {
  platform::TextFile f;
  EXPECT_EQ(platform::OpenTextForReading(f, "data.txt"), 0);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    platform::BoundedText line;
    EXPECT_EQ(platform::ReadTextLine(f, line), 0);
    lines.emplace_back(line.View());
  }
  EXPECT_EQ(platform::CloseText(f), 0);
  return lines;
}

TEST(TextFile, LineRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string long300(300, 'x');
  // A line keeps at most 255 characters and the rest up to its end is dropped, so the 300 x's do
  // not spill into the next line. In the fifth case the literal is split because "\x1acd" would be
  // read as one long hex escape.
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b", "", ""}},                      // past the end: empty lines
      {"a\rb\r\r\nc", {"a", "b", "", "c", ""}},                // CR alone ends a line too
      {"a\nb\r\nc\n", {"a\nb", "c\n", ""}},                    // a lone LF is a character
      {"a\r\n\nb\r\n", {"a", "\nb", ""}},                      // LF not after the CR: kept
      {"ab\x1a" "cd\r\nef\r\n", {"ab", "", ""}},               // Ctrl-Z ends the file
      {"ab\r\n\x1a\r\nxy\r\n", {"ab", "", ""}},
      {long300 + "\r\nnext\r\n", {std::string(255, 'x'), "next", ""}},
      {std::string(260, 'y') + "\x1aZ\r\nmore\r\n", {std::string(255, 'y'), ""}},
      {"", {"", ""}},
  };
  for (const Case& c : cases) {
    testing_support::TestMachine machine;
    WriteFile("data.txt", c.bytes);
    // The number of expected lines decides how many are read; the empty ones at the end of the
    // lists test reading past the end.
    EXPECT_EQ(ReadLines(static_cast<int>(c.lines.size())), c.lines) << c.bytes.substr(0, 20);
  }
}

TEST(TextFile, WritesCrLfAndReplacesTheOldFileOnlyWhenClosedWhole) {
  testing_support::TestMachine machine;
  WriteFile("Scores.DAT", "old\r\n");
  platform::TextFile f;
  // An existing file is found whatever the case of the name, and keeps its spelling.
  ASSERT_EQ(platform::CreateText(f, "scores.dat"), 0);
  ASSERT_EQ(platform::WriteTextLine(f, "one"), 0);
  ASSERT_EQ(platform::WriteTextLine(f, ""), 0);
  EXPECT_EQ(ReadFile("Scores.DAT"), "old\r\n");  // not yet in place
  ASSERT_EQ(platform::CloseText(f), 0);
  EXPECT_EQ(ReadFile("Scores.DAT"), "one\r\n\r\n");
  EXPECT_FALSE(std::filesystem::exists("scores.dat"));
  // One entry means that no working file is left beside the finished one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
}

TEST(TextFile, FailedWriteOrCloseLeavesTheOldFile) {
  for (const platform::FileOp op : {platform::FileOp::Write, platform::FileOp::Close}) {
    testing_support::TestMachine machine;
    WriteFile("keep.txt", "precious\r\n");
    platform::TextFile f;
    ASSERT_EQ(platform::CreateText(f, "keep.txt"), 0);
    // The fault is set after CreateText has succeeded, so that it strikes the write or the close.
    platform::InjectFileFault(op, platform::kDiskWriteError);
    const int write = platform::WriteTextLine(f, "new");
    const int close = platform::CloseText(f);
    // The error may come from either call, so the first nonzero result is taken. The file is
    // closed even after a failed write.
    EXPECT_EQ(write != 0 ? write : close, platform::kDiskWriteError);
    EXPECT_EQ(ReadFile("keep.txt"), "precious\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
  }
}

TEST(Files, ErrorCodes) {
  testing_support::TestMachine machine;
  platform::TextFile t;
  platform::RawFile r;
  EXPECT_EQ(platform::OpenTextForReading(t, "missing.dat"), platform::kFileNotFound);
  EXPECT_EQ(platform::OpenRaw(r, "missing.pcx"), platform::kFileNotFound);
  EXPECT_EQ(platform::OpenRaw(r, "../etc/passwd"), platform::kPathNotFound);
  EXPECT_EQ(platform::CreateText(t, "sub/x.dat"), platform::kPathNotFound);
  std::filesystem::create_directory("adir");
  // A directory can be neither opened nor replaced as a file, and both attempts give the same
  // code.
  EXPECT_EQ(platform::OpenRaw(r, "adir"), platform::kAccessDenied);
  EXPECT_EQ(platform::CreateText(t, "adir"), platform::kAccessDenied);
  platform::BoundedText line;
  // The earlier attempts to open t all failed, so it is still a closed file here.
  EXPECT_EQ(platform::ReadTextLine(t, line), platform::kFileNotOpen);
}

TEST(Files, TooManyOpenFiles) {
  testing_support::TestMachine machine;
  WriteFile("f.bin", "x");
  std::vector<platform::RawFile> open(platform::kMaxOpenFiles);
  // Opening one file repeatedly is enough, because the limit counts open handles, not distinct
  // files.
  for (auto& f : open) ASSERT_EQ(platform::OpenRaw(f, "f.bin"), 0);
  platform::RawFile extra;
  EXPECT_EQ(platform::OpenRaw(extra, "f.bin"), platform::kTooManyOpenFiles);
  for (auto& f : open) EXPECT_EQ(platform::CloseRaw(f), 0);
}

TEST(RawFile, ReadsUpToTheCountAndNamesIgnoreCase) {
  testing_support::TestMachine machine;
  WriteFile("TOLPI1.PCX", std::string(300, '\x07'));
  platform::RawFile f;
  ASSERT_EQ(platform::OpenRaw(f, "tolpi1.pcx"), 0);
  std::uint8_t buffer[256];
  std::uint16_t got = 0;
  ASSERT_EQ(platform::ReadRaw(f, buffer, 200, got), 0);
  EXPECT_EQ(got, 200);
  ASSERT_EQ(platform::ReadRaw(f, buffer, 200, got), 0);
  EXPECT_EQ(got, 100);
  EXPECT_EQ(buffer[99], 7);
  // The 300 bytes came as 200 and then 100. At the end of the file a read still succeeds, and only
  // a count of 0 tells the caller to stop.
  ASSERT_EQ(platform::ReadRaw(f, buffer, 200, got), 0);
  EXPECT_EQ(got, 0);
  platform::InjectFileFault(platform::FileOp::Read, platform::kDiskReadError);
  EXPECT_EQ(platform::ReadRaw(f, buffer, 10, got), platform::kDiskReadError);
  // A failed read leaves the file open, so the first close succeeds and only the second is
  // refused.
  EXPECT_EQ(platform::CloseRaw(f), 0);
  EXPECT_EQ(platform::CloseRaw(f), platform::kFileNotOpen);
}

}  // namespace

/*
 * Exercises the machine's text files, raw files, folder operations and file locks against a real
 * file system. The tests create a TestMachine first and then work on relative names; the entry
 * counts hold only if the current folder is empty when that object is made. A save runs create,
 * write, close, and the tests look at the folder between and after these steps, since the new text
 * may show only once the close succeeds. Results come back as integer codes, 0 for success. Save,
 * StatOf and EntriesHere serve the later tests, and the host lock test shares a log and a flag
 * with its two hooks.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/files.h"
#include "machine/machine.h"
#include "test_machine.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

// Reads past the end are part of the check: they too must return 0 and give an empty line. EXPECT
// is used because ASSERT needs a function that returns void.
std::vector<std::string> ReadLines(int count) {
  machine::TextFile f;
  EXPECT_EQ(machine::OpenTextForReading(f, "data.txt"), 0);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    // A fresh line for each read, so text left from the previous one cannot pass for a result.
    machine::BoundedText line;
    EXPECT_EQ(machine::ReadTextLine(f, line), 0);
    lines.emplace_back(line.View());
  }
  EXPECT_EQ(machine::CloseText(f), 0);
  return lines;
}

// The length of the expected list sets how many lines are read, so the empty strings at the end of
// a case probe the reads after the last line.
TEST(TextFile, LineRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string long300(300, 'x');
  // In the second case the CR after b ends that line, and the CR LF behind it then makes an empty
  // one. The literal "ab\x1a" is closed before "cd" because c and d are hex digits and would join
  // the escape. Of 300 x's 255 are kept and the other 45 dropped, so the next read gives "next".
  // With 260 y's the Ctrl-Z lies in the dropped part and still ends the file, so "more" is not
  // read.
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
    // The message shows at most 20 bytes, which keeps the 300-character cases short.
    EXPECT_EQ(ReadLines(static_cast<int>(c.lines.size())), c.lines) << c.bytes.substr(0, 20);
  }
}

TEST(TextFile, WritesCrLfAndReplacesTheOldFileOnlyWhenClosedWhole) {
  testing_support::TestMachine machine;
  WriteFile("Scores.DAT", "old\r\n");
  machine::TextFile f;
  // An existing file is found whatever the case of the name, and keeps its spelling.
  ASSERT_EQ(machine::CreateText(f, "scores.dat"), 0);
  ASSERT_EQ(machine::WriteTextLine(f, "one"), 0);
  ASSERT_EQ(machine::WriteTextLine(f, ""), 0);
  EXPECT_EQ(ReadFile("Scores.DAT"), "old\r\n");  // not yet in place
  ASSERT_EQ(machine::CloseText(f), 0);
  EXPECT_EQ(ReadFile("Scores.DAT"), "one\r\n\r\n");
  // Needs a file system that tells case apart; on another one the old spelling would be found
  // under this name too.
  EXPECT_FALSE(std::filesystem::exists("scores.dat"));
  // One entry means that whatever held the text before the close is gone as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
}

TEST(TextFile, FailedWriteOrCloseLeavesTheOldFile) {
  for (const machine::FileOp op : {machine::FileOp::Write, machine::FileOp::Close}) {
    testing_support::TestMachine machine;
    WriteFile("keep.txt", "precious\r\n");
    machine::TextFile f;
    ASSERT_EQ(machine::CreateText(f, "keep.txt"), 0);
    // Set after the create has succeeded, so that the fault strikes the write or the close and not
    // the opening.
    machine::InjectFileFault(op, machine::kDiskWriteError);
    const int write = machine::WriteTextLine(f, "new");
    const int close = machine::CloseText(f);
    // The first code that is not 0 counts, so the error may surface at the write or only at the
    // close.
    EXPECT_EQ(write != 0 ? write : close, machine::kDiskWriteError);
    EXPECT_EQ(ReadFile("keep.txt"), "precious\r\n");
    // The failed save must also clear away its own unfinished file, leaving keep.txt alone in the
    // folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
  }
}

TEST(Files, ErrorCodes) {
  testing_support::TestMachine machine;
  machine::TextFile t;
  machine::RawFile r;
  EXPECT_EQ(machine::OpenTextForReading(t, "missing.dat"), machine::kFileNotFound);
  EXPECT_EQ(machine::OpenRaw(r, "missing.pcx"), machine::kFileNotFound);
  // A name that leads out of the current folder gives the path error, whether or not such a file
  // exists there.
  EXPECT_EQ(machine::OpenRaw(r, "../etc/passwd"), machine::kPathNotFound);
  EXPECT_EQ(machine::CreateText(t, "sub/x.dat"), machine::kPathNotFound);
  std::filesystem::create_directory("adir");
  // A directory is found but is no file to open, hence access denied and not file not found.
  EXPECT_EQ(machine::OpenRaw(r, "adir"), machine::kAccessDenied);
  EXPECT_EQ(machine::CreateText(t, "adir"), machine::kAccessDenied);
  machine::BoundedText line;
  // Every opening of t above has failed, so it must still count as not open.
  EXPECT_EQ(machine::ReadTextLine(t, line), machine::kFileNotOpen);
}

TEST(Files, TooManyOpenFiles) {
  testing_support::TestMachine machine;
  WriteFile("f.bin", "x");
  // The limit counts openings, not different files: the same name is opened each time.
  std::vector<machine::RawFile> open(machine::kMaxOpenFiles);
  for (auto& f : open) ASSERT_EQ(machine::OpenRaw(f, "f.bin"), 0);
  machine::RawFile extra;
  EXPECT_EQ(machine::OpenRaw(extra, "f.bin"), machine::kTooManyOpenFiles);
  // Each close must still succeed, so the refused opening has not disturbed the files already
  // open.
  for (auto& f : open) EXPECT_EQ(machine::CloseRaw(f), 0);
}

TEST(RawFile, ReadsUpToTheCountAndNamesIgnoreCase) {
  testing_support::TestMachine machine;
  WriteFile("TOLPI1.PCX", std::string(300, '\x07'));
  machine::RawFile f;
  ASSERT_EQ(machine::OpenRaw(f, "tolpi1.pcx"), 0);
  std::uint8_t buffer[256];
  std::uint16_t got = 0;
  // A short read is no error: the 300 bytes come as 200, then 100, then 0, each with code 0, and
  // only the count in got tells the end.
  ASSERT_EQ(machine::ReadRaw(f, buffer, 200, got), 0);
  EXPECT_EQ(got, 200);
  ASSERT_EQ(machine::ReadRaw(f, buffer, 200, got), 0);
  EXPECT_EQ(got, 100);
  EXPECT_EQ(buffer[99], 7);
  ASSERT_EQ(machine::ReadRaw(f, buffer, 200, got), 0);
  EXPECT_EQ(got, 0);
  // Set at the end of the file, where a read would otherwise return 0 with no bytes.
  machine::InjectFileFault(machine::FileOp::Read, machine::kDiskReadError);
  EXPECT_EQ(machine::ReadRaw(f, buffer, 10, got), machine::kDiskReadError);
  EXPECT_EQ(machine::CloseRaw(f), 0);
  EXPECT_EQ(machine::CloseRaw(f), machine::kFileNotOpen);
}

// The iterator leaves out "." and ".." but does list other names with a leading dot, so a
// forgotten temporary file raises the count.
int EntriesHere() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()));
}

// Gives the code of the first step that fails, so callers see a refusal at create, write or close
// alike. The close must be part of it, because the text takes its place only there.
int Save(const char* name, const char* line) {
  machine::TextFile f;
  if (const int code = machine::CreateText(f, name); code != 0) return code;
  if (const int code = machine::WriteTextLine(f, line); code != 0) return code;
  return machine::CloseText(f);
}

// Uses lstat, so a symbolic link is described itself and not its target. The result starts as
// zeros, which is what a caller gets if the call fails. The word struct is needed because a
// function has the same name.
struct stat StatOf(const char* name) {
  struct stat st {};
  EXPECT_EQ(::lstat(name, &st), 0) << name;
  return st;
}

// What the user set up around the file stays: links, other names, mode, owner.
TEST(TextFile, SaveKeepsLinksNamesModeAndOwner) {
  {
    // Each block has its own machine, destroyed at the closing brace before the next one is made.
    testing_support::TestMachine machine;
    std::filesystem::create_directory("tables");
    WriteFile("tables/real.dat", "old\r\n");
    std::filesystem::create_symlink("tables/real.dat", "link.dat");
    ASSERT_EQ(Save("link.dat", "new"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink("link.dat"));
    EXPECT_EQ(ReadFile("tables/real.dat"), "new\r\n");
    EXPECT_EQ(EntriesHere(), 2);
    // The target's folder is counted as well, since a temporary file could be left beside the real
    // file instead of beside the link.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("tables"), std::filesystem::directory_iterator()), 1);
  }
  {
    testing_support::TestMachine machine;  // a link to a file not there yet makes the file
    std::filesystem::create_symlink("later.dat", "link.dat");
    ASSERT_EQ(Save("link.dat", "first"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink("link.dat"));
    EXPECT_EQ(ReadFile("later.dat"), "first\r\n");
  }
  {
    testing_support::TestMachine machine;
    WriteFile("a.dat", "old\r\n");
    std::filesystem::create_hard_link("a.dat", "b.dat");
    // Renaming a new file over a.dat would give it another inode and leave b.dat with the old
    // text. A file with several names must therefore keep its inode through the save.
    const ino_t inode = StatOf("a.dat").st_ino;
    ASSERT_EQ(Save("a.dat", "new"), 0);
    EXPECT_EQ(ReadFile("b.dat"), "new\r\n");
    EXPECT_EQ(StatOf("a.dat").st_ino, inode);
    EXPECT_EQ(StatOf("b.dat").st_nlink, 2u);
  }
  // With a usual umask a newly made file would not get 0666, so this mode shows that the old bits
  // are carried over on purpose.
  for (const mode_t mode : {0600, 0640, 0666}) {
    testing_support::TestMachine machine;
    // Longer than the new text, so a save that wrote over it without cutting it off would leave a
    // tail.
    WriteFile("m.dat", "a much longer old text\r\n");
    ASSERT_EQ(::chmod("m.dat", mode), 0);
    ASSERT_EQ(Save("m.dat", "new"), 0);
    // The mask removes the file type bits, which st_mode holds too.
    EXPECT_EQ(StatOf("m.dat").st_mode & 07777, mode);
    EXPECT_EQ(ReadFile("m.dat"), "new\r\n");
  }
  // Giving a file to another owner normally takes root, so other users skip this part.
  if (::geteuid() == 0) {
    testing_support::TestMachine machine;  // an owner of its own is kept
    WriteFile("o.dat", "old\r\n");
    ASSERT_EQ(::chown("o.dat", 65534, 65534), 0);
    ASSERT_EQ(Save("o.dat", "new"), 0);
    EXPECT_EQ(StatOf("o.dat").st_uid, 65534u);
    EXPECT_EQ(StatOf("o.dat").st_gid, 65534u);
  }
}

TEST(Files, ReadOnlyFilesAndNonFilesAreRefusedWithoutWaiting) {
  testing_support::TestMachine machine;
  WriteFile("ro.dat", "kept\r\n");
  // The refusal is expected for root too, whom the mode bits alone would not stop from writing.
  ASSERT_EQ(::chmod("ro.dat", 0444), 0);
  EXPECT_EQ(Save("ro.dat", "new"), machine::kAccessDenied);
  EXPECT_EQ(ReadFile("ro.dat"), "kept\r\n");
  // A plain blocking open of a pipe waits for the other end, so a wrong order of checks would hang
  // the test rather than fail it.
  ASSERT_EQ(::mkfifo("pipe.dat", 0644), 0);
  machine::TextFile t;
  machine::RawFile r;
  EXPECT_EQ(machine::OpenTextForReading(t, "pipe.dat"), machine::kAccessDenied);
  EXPECT_EQ(machine::OpenRaw(r, "PIPE.DAT"), machine::kAccessDenied);
  EXPECT_EQ(Save("pipe.dat", "x"), machine::kAccessDenied);
  machine::FileLock lock;
  EXPECT_EQ(machine::LockFile(lock, "pipe.dat"), machine::kAccessDenied);
  EXPECT_EQ(EntriesHere(), 2);
}

// A new file, a rename and a removal never replace or touch a file of another name.
TEST(Files, NewFilesAndRenamesNeverReplaceAFile) {
  testing_support::TestMachine machine;
  WriteFile("Taken.dat", "old\r\n");
  machine::TextFile f;
  EXPECT_EQ(machine::CreateNewText(f, "taken.dat"), machine::kFileExists);
  // The target does not exist, yet the link's own name counts as taken.
  std::filesystem::create_symlink("nowhere", "link.dat");
  EXPECT_EQ(machine::CreateNewText(f, "link.dat"), machine::kFileExists);
  // Taken while being written: the other file stays, and nothing is left beside it.
  ASSERT_EQ(machine::CreateNewText(f, "free.dat"), 0);
  ASSERT_EQ(machine::WriteTextLine(f, "mine"), 0);
  WriteFile("free.dat", "theirs");
  // The name was free at the create, so the close has to check again. It must also release f,
  // which is used for new.dat next.
  EXPECT_EQ(machine::CloseText(f), machine::kFileExists);
  EXPECT_EQ(ReadFile("free.dat"), "theirs");
  EXPECT_EQ(EntriesHere(), 3);
  ASSERT_EQ(machine::CreateNewText(f, "new.dat"), 0);
  ASSERT_EQ(machine::WriteTextLine(f, "new"), 0);
  ASSERT_EQ(machine::CloseText(f), 0);
  EXPECT_EQ(ReadFile("new.dat"), "new\r\n");

  // The target is compared without regard to case, so Taken.dat blocks the rename even though the
  // spelling differs.
  EXPECT_EQ(machine::RenameFile("new.dat", "TAKEN.DAT"), machine::kAccessDenied);
  EXPECT_EQ(machine::RenameFile("missing.dat", "x.dat"), machine::kFileNotFound);
  EXPECT_EQ(machine::RenameFile("new.dat", "../x.dat"), machine::kPathNotFound);
  EXPECT_EQ(ReadFile("Taken.dat"), "old\r\n");
  ASSERT_EQ(machine::RenameFile("NEW.dat", "moved.dat"), 0);
  EXPECT_EQ(ReadFile("moved.dat"), "new\r\n");
  EXPECT_FALSE(std::filesystem::exists("new.dat"));

  EXPECT_EQ(machine::DeleteFile("MOVED.DAT"), 0);
  EXPECT_EQ(machine::DeleteFile("moved.dat"), machine::kFileNotFound);
  std::filesystem::create_directory("adir");
  EXPECT_EQ(machine::DeleteFile("adir"), machine::kAccessDenied);
  EXPECT_EQ(machine::DeleteFile("link.dat"), 0);  // the link, not a file it points to
  // Taken.dat, free.dat and adir remain.
  EXPECT_EQ(EntriesHere(), 3);
}

TEST(Files, ListsTheFilesBeginningWithAPrefixWithoutRegardToCase) {
  testing_support::TestMachine machine;
  for (const char* name : {"t.dat.2", "T.DAT.1", "t.dat", "t.datx", "other"}) WriteFile(name, "");
  // A directory and a pipe share the prefix and must be left out of the lists.
  std::filesystem::create_directory("t.dat.dir");
  ASSERT_EQ(::mkfifo("t.dat.fifo", 0644), 0);
  EXPECT_EQ(machine::ListFiles("t.dat."), (std::vector<std::string>{"T.DAT.1", "t.dat.2"}));
  // The order is that of the bytes: capital T sorts before small t, so T.DAT.1 comes ahead of the
  // shorter t.dat.
  EXPECT_EQ(machine::ListFiles("T.dat"), (std::vector<std::string>{"T.DAT.1", "t.dat", "t.dat.2", "t.datx"}));
  EXPECT_TRUE(machine::ListFiles("none").empty());
}

TEST(FileLock, TakesTurnsAndClearsWhatKilledSavesLeft) {
  testing_support::TestMachine machine;
  WriteFile("t.dat", "old\r\n");
  // Taking the lock removes this leftover, while the next name, which has the same beginning but
  // not the .tmp form, must stay.
  WriteFile(".t.dat.Ab12Cd.tmp", "half");  // a save killed part-way
  WriteFile(".t.dat.other", "not ours");
  machine::FileLock lock;
  ASSERT_EQ(machine::LockFile(lock, "t.dat"), 0);
  EXPECT_FALSE(std::filesystem::exists(".t.dat.Ab12Cd.tmp"));
  EXPECT_TRUE(std::filesystem::exists(".t.dat.other"));
  // A lock on the file as it was still counts after the save puts a new file in its place.
  ASSERT_EQ(Save("t.dat", "new"), 0);
  machine::UnlockFile(lock);
  // Must lock the file that now bears the name, not the one that was locked before the save.
  ASSERT_EQ(machine::LockFile(lock, "t.dat"), 0);
  machine::UnlockFile(lock);
  // Held by someone else: given up after the wait, with the lock violation code.
  const int other = ::open("t.dat", O_RDONLY);
  // An flock belongs to the opening and not to the process, so this second descriptor blocks
  // LockFile just as another program would.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_EQ(machine::LockFile(lock, "t.dat"), machine::kLockViolation);
  ::close(other);
  // No file yet: the folder is locked.
  ASSERT_EQ(machine::LockFile(lock, "none.dat"), 0);
  ASSERT_EQ(Save("none.dat", "made"), 0);
  machine::UnlockFile(lock);
  EXPECT_EQ(ReadFile("none.dat"), "made\r\n");
}


// The host's own lock (the page's, between its tabs): taken before the folder's lock, where it
// may bring the file up to date, and given back after it; a host lock not had is a lock
// violation, and a folder lock not had gives the host's back.
std::vector<std::string> hostLockLog;
// Decides what the take hook answers; the log records the calls. Both outlive a test, so each part
// sets what it needs before locking.
bool hostLockFree = true;
// Logs the attempt even when it is refused, and rewrites the file only when the lock is had.
bool TakeHostLock(std::string_view name) {
  hostLockLog.push_back("take " + std::string(name));
  if (hostLockFree) WriteFile(std::string(name), "from the store\r\n");
  return hostLockFree;
}
// Logs the content of t.dat at the moment of release, which shows whether the save was already in
// place by then.
void GiveHostLock() { hostLockLog.push_back("give " + ReadFile("t.dat")); }

TEST(FileLock, HostLockComesFirstAndGoesLast) {
  testing_support::TestMachine machine;
  hostLockLog.clear();
  hostLockFree = true;
  WriteFile("t.dat", "old\r\n");
  machine::SetHostFileLock({TakeHostLock, GiveHostLock});
  machine::FileLock lock;
  ASSERT_EQ(machine::LockFile(lock, "t.dat"), 0);
  // The hook's text is there as soon as LockFile returns, so it ran within that call.
  EXPECT_EQ(ReadFile("t.dat"), "from the store\r\n");
  ASSERT_EQ(Save("t.dat", "new"), 0);
  EXPECT_EQ(hostLockLog, (std::vector<std::string>{"take t.dat"}));
  machine::UnlockFile(lock);
  machine::UnlockFile(lock);  // once only
  EXPECT_EQ(hostLockLog, (std::vector<std::string>{"take t.dat", "give new\r\n"}));

  hostLockLog.clear();
  hostLockFree = false;
  EXPECT_EQ(machine::LockFile(lock, "t.dat"), machine::kLockViolation);
  machine::UnlockFile(lock);
  // No "give" entry: a host lock that was refused must not be given back, not even by a later
  // UnlockFile.
  EXPECT_EQ(hostLockLog, (std::vector<std::string>{"take t.dat"}));

  hostLockLog.clear();
  hostLockFree = true;
  const int other = ::open("t.dat", O_RDONLY);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_EQ(machine::LockFile(lock, "t.dat"), machine::kLockViolation);
  ::close(other);
  // The release comes from the failed LockFile itself; no UnlockFile is called here.
  EXPECT_EQ(hostLockLog, (std::vector<std::string>{"take t.dat", "give from the store\r\n"}));

  // A reset forgets the host's lock.
  machine::ResetMachine(machine::MachineConfig{});
  // Cleared after the reset, so the log covers only the lock and unlock below.
  hostLockLog.clear();
  ASSERT_EQ(machine::LockFile(lock, "t.dat"), 0);
  machine::UnlockFile(lock);
  EXPECT_TRUE(hostLockLog.empty());
}

}  // namespace

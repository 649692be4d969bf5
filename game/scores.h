// The high-score table and its file "vaskaro.dat": ten score lines, ten name lines and a
// checksum line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/text.h"

namespace game {

using machine::BoundedText;

inline constexpr int kTableSize = 10;
inline constexpr const char* kScoreFileName = "vaskaro.dat";
inline constexpr int kScoreFileLines = 2 * kTableSize + 1;
// Beside the table: "vaskaro.dat.unsaved.N", the new entries of a copy that could not save
// them, and "vaskaro.dat.damaged.N", such a file found damaged and put aside. A file of
// unsaved entries has text lines with CR LF, as the table: "VASKARO UNSAVED 1" (what the file
// is and the version of its form), the number of entries, each entry's score (decimal) and
// name in the order they were made, and the sum of the character codes of those texts (the
// number, the scores and the names) as a decimal number.
inline constexpr const char* kUnsavedFilePrefix = "vaskaro.dat.unsaved.";
inline constexpr const char* kDamagedFilePrefix = "vaskaro.dat.damaged.";

// The score file's lines as a copy of the program last read or wrote them.
struct ScoreFileLines {
  bool read = false;  // false: the table did not come from the file (a reset, or a test's own)
  std::array<BoundedText, kScoreFileLines> lines;
  friend bool operator==(const ScoreFileLines&, const ScoreFileLines&) = default;
};

// An entry this copy of the program made: its score and name.
struct NewEntry {
  std::int16_t score = 0;
  BoundedText name;
};

// Why the last save wrote nothing: another program held the lock for the whole wait, or the
// file, changed by another copy, is no table. This copy's new entries stay for the next save.
enum class SaveHeld { No, Locked, Damaged };

struct ScoreTable {
  // Entries 1..10 at index 1..10; index 0 is unused.
  std::array<BoundedText, kTableSize + 1> scoreText;
  std::array<std::int16_t, kTableSize + 1> scoreValue{};
  std::array<BoundedText, kTableSize + 1> name;
  BoundedText checksumText;
  std::int16_t storedChecksum = 0;
  std::int16_t computedChecksum = 0;
  // Not of the file: what this copy last read from it or wrote to it, and the entries made
  // since then, so that a save after another copy's save adds to that one's table.
  ScoreFileLines seen;
  std::vector<NewEntry> unsaved;
  SaveHeld held = SaveHeld::No;
};

// A damaged file of unsaved entries and the name it was put aside under.
struct PutAside {
  std::string file;
  std::string asideAs;
};

enum class ScoreLoadResult { Loaded, BadScoreLine, BadChecksumLine, ChecksumMismatch };

// A failed file operation in these does not return: the program stops with its error code.
ScoreLoadResult LoadScoreTable(ScoreTable& table);
// Writes the table under a lock on the file. When another copy of the program has saved since
// this one read the file, its table with this copy's unsaved entries inserted (in the order
// they were made) is written instead, and becomes the table. When the lock is not had within
// its wait, or another copy left the file unreadable (it is never written over), nothing is
// written and `held` says why; the entries stay unsaved for the next save. A table not read
// from the file (a reset) that cannot be locked stops the program with the lock violation.
void SaveScoreTable(ScoreTable& table);
// At the end, after a save that was held: this copy's unsaved entries written into a new file
// "vaskaro.dat.unsaved.N" beside the table (the first N after those there), whose name is
// returned; empty when there were none.
std::string KeepUnsavedEntries(ScoreTable& table);
// At the start, after a load: the entries that copies kept beside the table are inserted into
// it and saved, and their files removed, all under the table's lock; when the lock is not had,
// they stay for a later start. A file that is not whole is put aside as
// "vaskaro.dat.damaged.N" and named in the result.
std::vector<PutAside> MergeKeptEntries(ScoreTable& table);
// Ten scores "0" and ten names "Nivalux"; values and checksum fields are left alone.
void ResetScoreTable(ScoreTable& table);
// Sum of the first character codes of the 20 texts (an empty text adds 0).
std::int16_t ScoreChecksum(const ScoreTable& table);
// Blanks, an optional sign, then decimal digits or '$' and hexadecimal digits; the low 16
// bits of the number. No value when the text is not a number.
std::optional<std::int16_t> ParseScoreNumber(const BoundedText& text);

// Puts a score greater than entry 10's value and its name into place, then writes all ten
// score texts afresh.
void InsertScore(ScoreTable& table, std::int16_t score, const BoundedText& name);

}  // namespace game

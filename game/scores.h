// The high-score table and its file "vaskaro.dat": ten score lines, ten name lines and a
// checksum line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "machine/text.h"

namespace game {

using machine::BoundedText;

inline constexpr int kTableSize = 10;
inline constexpr const char* kScoreFileName = "vaskaro.dat";
inline constexpr int kScoreFileLines = 2 * kTableSize + 1;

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
};

enum class ScoreLoadResult { Loaded, BadScoreLine, BadChecksumLine, ChecksumMismatch };

// A failed file operation in these does not return: the program stops with its error code.
ScoreLoadResult LoadScoreTable(ScoreTable& table);
// Writes the table under a lock on the file. When another copy of the program has saved since
// this one read the file, its table with this copy's unsaved entries inserted (in the order
// they were made) is written instead, and becomes the table; a file it left unreadable is
// never written over: the program stops with a disk read error.
void SaveScoreTable(ScoreTable& table);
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

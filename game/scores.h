// The high-score table and its file "vaskaro.dat": ten score lines, ten name lines and a
// checksum line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "machine/text.h"

namespace game {

using machine::BoundedText;

inline constexpr int kTableSize = 10;
inline constexpr const char* kScoreFileName = "vaskaro.dat";

struct ScoreTable {
  // Entries 1..10 at index 1..10; index 0 is unused.
  std::array<BoundedText, kTableSize + 1> scoreText;
  std::array<std::int16_t, kTableSize + 1> scoreValue{};
  std::array<BoundedText, kTableSize + 1> name;
  BoundedText checksumText;
  std::int16_t storedChecksum = 0;
  std::int16_t computedChecksum = 0;
};

enum class ScoreLoadResult { Loaded, BadScoreLine, BadChecksumLine, ChecksumMismatch };

// A failed file operation in these does not return: the program stops with its error code.
ScoreLoadResult LoadScoreTable(ScoreTable& table);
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

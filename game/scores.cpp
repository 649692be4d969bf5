#include "game/scores.h"

#include "machine/files.h"
#include "machine/runtime.h"

namespace game {
namespace {

constexpr std::int64_t kMaxDecimal = 2147483647;  // 2^31 - 1
constexpr int kMaxHexDigits = 8;

// A failed file operation stops the program with its error code.
void Check(int code) {
  if (code != 0) machine::RunError(code, kScoreFileName);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::uint8_t FirstCode(const BoundedText& text) { return text.Empty() ? 0 : text.Code(0); }

ScoreFileLines LinesOf(const ScoreTable& table) {
  ScoreFileLines out;
  out.read = true;
  for (int i = 1; i <= kTableSize; ++i) {
    out.lines[i - 1] = table.scoreText[i];
    out.lines[kTableSize + i - 1] = table.name[i];
  }
  out.lines[2 * kTableSize] = table.checksumText;
  return out;
}

// The file's lines as they are now; `read` is false when there is no file.
ScoreFileLines ReadLines() {
  ScoreFileLines now;
  machine::TextFile file;
  const int code = machine::OpenTextForReading(file, kScoreFileName);
  if (code == machine::kFileNotFound) return now;
  Check(code);
  now.read = true;
  for (BoundedText& line : now.lines) Check(machine::ReadTextLine(file, line));
  Check(machine::CloseText(file));
  return now;
}

// A table from the file's lines, by the load's rules.
ScoreLoadResult TableFromLines(const ScoreFileLines& in, ScoreTable& table) {
  for (int i = 1; i <= kTableSize; ++i) {
    table.scoreText[i] = in.lines[i - 1];
    const auto value = ParseScoreNumber(table.scoreText[i]);
    if (!value) return ScoreLoadResult::BadScoreLine;
    table.scoreValue[i] = *value;
    table.name[i] = in.lines[kTableSize + i - 1];
  }
  table.checksumText = in.lines[2 * kTableSize];
  const auto stored = ParseScoreNumber(table.checksumText);
  if (!stored) return ScoreLoadResult::BadChecksumLine;
  table.storedChecksum = *stored;
  table.computedChecksum = ScoreChecksum(table);
  return table.computedChecksum == table.storedChecksum ? ScoreLoadResult::Loaded : ScoreLoadResult::ChecksumMismatch;
}

// Under the lock: when the file is no longer what this copy last saw, another copy has saved.
// Its table, with this copy's unsaved entries inserted by the game end's rule, is the table.
void MergeWithFile(ScoreTable& table) {
  if (!table.seen.read) return;  // a reset or a table of its own is written as it is
  const ScoreFileLines now = ReadLines();
  if (!now.read || now == table.seen) return;
  ScoreTable merged;
  if (TableFromLines(now, merged) != ScoreLoadResult::Loaded) machine::RunError(machine::kDiskReadError, kScoreFileName);
  for (const NewEntry& entry : table.unsaved) {
    if (entry.score > merged.scoreValue[kTableSize]) InsertScore(merged, entry.score, entry.name);
  }
  table.scoreText = merged.scoreText;
  table.scoreValue = merged.scoreValue;
  table.name = merged.name;
}

}  // namespace

std::optional<std::int16_t> ParseScoreNumber(const BoundedText& text) {
  const std::string_view s = text.View();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::uint32_t magnitude = 0;
  if (i < s.size() && s[i] == '$') {
    ++i;
    int significant = 0;
    const std::size_t first = i;
    for (; i < s.size() && HexDigit(s[i]) >= 0; ++i) {
      if (significant > 0 || HexDigit(s[i]) != 0) ++significant;
      if (significant > kMaxHexDigits) return std::nullopt;
      magnitude = (magnitude << 4) | static_cast<std::uint32_t>(HexDigit(s[i]));
    }
    if (i == first) return std::nullopt;
  } else {
    const std::size_t first = i;
    std::int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      value = value * 10 + (s[i] - '0');
      if (value > kMaxDecimal) return std::nullopt;
    }
    if (i == first) return std::nullopt;
    magnitude = static_cast<std::uint32_t>(value);
  }
  if (i != s.size()) return std::nullopt;
  const std::uint32_t result = negative ? 0u - magnitude : magnitude;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(result & 0xFFFF));
}

std::int16_t ScoreChecksum(const ScoreTable& table) {
  std::int16_t sum = 0;
  for (int i = 1; i <= kTableSize; ++i) sum = static_cast<std::int16_t>(sum + FirstCode(table.scoreText[i]));
  for (int i = 1; i <= kTableSize; ++i) sum = static_cast<std::int16_t>(sum + FirstCode(table.name[i]));
  return sum;
}

ScoreLoadResult LoadScoreTable(ScoreTable& table) {
  machine::TextFile file;
  Check(machine::OpenTextForReading(file, kScoreFileName));
  for (int i = 1; i <= kTableSize; ++i) {
    Check(machine::ReadTextLine(file, table.scoreText[i]));
    const auto value = ParseScoreNumber(table.scoreText[i]);
    if (!value) {
      Check(machine::CloseText(file));
      return ScoreLoadResult::BadScoreLine;
    }
    table.scoreValue[i] = *value;
  }
  for (int i = 1; i <= kTableSize; ++i) Check(machine::ReadTextLine(file, table.name[i]));
  Check(machine::ReadTextLine(file, table.checksumText));
  Check(machine::CloseText(file));
  const auto stored = ParseScoreNumber(table.checksumText);
  if (!stored) return ScoreLoadResult::BadChecksumLine;
  table.storedChecksum = *stored;
  table.computedChecksum = ScoreChecksum(table);
  table.seen = LinesOf(table);
  table.unsaved.clear();
  if (table.computedChecksum != table.storedChecksum) return ScoreLoadResult::ChecksumMismatch;
  return ScoreLoadResult::Loaded;
}

void SaveScoreTable(ScoreTable& table) {
  machine::FileLock lock;
  Check(machine::LockFile(lock, kScoreFileName));
  MergeWithFile(table);
  machine::TextFile file;
  Check(machine::CreateText(file, kScoreFileName));
  for (int i = 1; i <= kTableSize; ++i) Check(machine::WriteTextLine(file, table.scoreText[i].View()));
  for (int i = 1; i <= kTableSize; ++i) Check(machine::WriteTextLine(file, table.name[i].View()));
  table.computedChecksum = ScoreChecksum(table);
  table.checksumText.Assign(machine::IntToText(table.computedChecksum));
  Check(machine::WriteTextLine(file, table.checksumText.View()));
  Check(machine::CloseText(file));
  machine::UnlockFile(lock);
  table.seen = LinesOf(table);
  table.unsaved.clear();
}

void ResetScoreTable(ScoreTable& table) {
  for (int i = 1; i <= kTableSize; ++i) {
    table.scoreText[i] = "0";
    table.name[i] = "Nivalux";
  }
  table.seen = ScoreFileLines{};
  table.unsaved.clear();
}

}  // namespace game

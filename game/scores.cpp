#include "game/scores.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "machine/files.h"
#include "machine/runtime.h"

namespace game {
namespace {

constexpr std::int64_t kMaxDecimal = 2147483647;  // 2^31 - 1
constexpr int kMaxHexDigits = 8;
constexpr const char* kKeptHeader = "VASKARO UNSAVED 1";  // first line of a file of unsaved entries
constexpr const char* kMergingTag = ".merging-";  // a kept file being merged: + the written table's hash
constexpr int kMaxKeptEntries = 100000;           // more in one file is damage
constexpr int kMaxFileNumber = 99999999;          // the largest N of a file beside the table
constexpr int kNewNameTries = 100;                // names tried for a new file of unsaved entries

// A failed file operation stops the program with its error code.
void Check(int code, const std::string& file = kScoreFileName) {
  if (code != 0) machine::RunError(code, file);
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
// False when that file is no table: it is not to be written over.
bool MergeWithFile(ScoreTable& table, const ScoreFileLines& now) {
  if (!table.seen.read) return true;  // a reset or a table of its own is written as it is
  if (!now.read || now == table.seen) return true;
  ScoreTable merged;
  if (TableFromLines(now, merged) != ScoreLoadResult::Loaded) return false;
  for (const NewEntry& entry : table.unsaved) {
    if (entry.score > merged.scoreValue[kTableSize]) InsertScore(merged, entry.score, entry.name);
  }
  table.scoreText = merged.scoreText;
  table.scoreValue = merged.scoreValue;
  table.name = merged.name;
  return true;
}

// ---- Files beside the table -------------------------------------------------------------------

// A file of unsaved entries: its number, and while a merge is under way the hash of the table
// that merge writes.
struct KeptFile {
  std::string name;
  int number = 0;
  std::string mergedInto;
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The N of PREFIX + N, and what follows it; 0 when the name has no such number.
int NumberAfter(std::string_view prefix, std::string_view name, std::string& rest) {
  std::size_t i = prefix.size();
  int number = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && number <= kMaxFileNumber / 10) {
    number = number * 10 + (name[i++] - '0');
  }
  if (i == prefix.size() || name[prefix.size()] == '0' || (i < name.size() && name[i] >= '0' && name[i] <= '9')) {
    return 0;
  }
  rest.clear();
  for (; i < name.size(); ++i) rest += Lower(name[i]);
  return number;
}

bool IsHash(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The files of unsaved entries here, in the order they were made.
std::vector<KeptFile> KeptFiles() {
  std::vector<KeptFile> kept;
  const std::string_view tag = kMergingTag;
  for (const std::string& name : machine::ListFiles(kUnsavedFilePrefix)) {
    std::string rest;
    const int number = NumberAfter(kUnsavedFilePrefix, name, rest);
    if (number == 0) continue;
    if (rest.empty()) {
      kept.push_back({name, number, {}});
    } else if (rest.substr(0, tag.size()) == tag && IsHash(std::string_view(rest).substr(tag.size()))) {
      kept.push_back({name, number, rest.substr(tag.size())});
    }
  }
  std::sort(kept.begin(), kept.end(), [](const KeptFile& a, const KeptFile& b) { return a.number < b.number; });
  return kept;
}

// The largest N of the files here named PREFIX + N (and anything after it).
int LastNumber(const char* prefix) {
  int last = 0;
  for (const std::string& name : machine::ListFiles(prefix)) {
    std::string rest;
    last = std::max(last, NumberAfter(prefix, name, rest));
  }
  return last;
}

// FNV-1a of the file's lines as written, in hexadecimal: names the table a merge wrote.
std::string TableHash(const ScoreFileLines& lines) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  const auto add = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 0x100000001b3u;
  };
  for (const BoundedText& line : lines.lines) {
    for (int i = 0; i < line.length; ++i) add(line.Code(i));
    add(13);
    add(10);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Files of a merge whose table is the file now: its save was whole, so they go. The others
// are still to be merged.
std::vector<KeptFile> ReleaseMerged(const std::vector<KeptFile>& kept, const ScoreFileLines& now) {
  std::vector<KeptFile> pending;
  const std::string hash = now.read ? TableHash(now) : "";
  for (const KeptFile& file : kept) {
    if (!file.mergedInto.empty() && file.mergedInto == hash) {
      machine::DeleteFile(file.name);
    } else {
      pending.push_back(file);
    }
  }
  return pending;
}

std::uint32_t CodeSum(const BoundedText& text) {
  std::uint32_t sum = 0;
  for (int i = 0; i < text.length; ++i) sum += text.Code(i);
  return sum;
}

// A count as it is written: digits, no leading zero, 1 .. kMaxKeptEntries.
int CountOf(const BoundedText& text) {
  const std::string_view s = text.View();
  if (s.empty() || s.size() > 6 || s[0] == '0' || s.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  const int count = std::stoi(std::string(s));
  return count <= kMaxKeptEntries ? count : 0;
}

// The entries of a file of unsaved entries; false when it is not whole.
bool ReadKeptFile(const std::string& name, std::vector<NewEntry>& entries) {
  machine::TextFile file;
  Check(machine::OpenTextForReading(file, name), name);
  BoundedText line;
  const auto next = [&]() -> const BoundedText& {
    Check(machine::ReadTextLine(file, line), name);
    return line;
  };
  bool whole = next().View() == kKeptHeader;
  const int count = whole ? CountOf(next()) : 0;
  std::uint32_t sum = CodeSum(line);
  whole = whole && count > 0;
  for (int i = 0; whole && i < count; ++i) {
    const BoundedText score = next();
    const auto value = ParseScoreNumber(score);
    const BoundedText entryName = next();
    // Scores are written as plain decimal numbers, and no name is empty.
    whole = value && score.View() == machine::IntToText(*value) && !entryName.Empty();
    if (whole) entries.push_back({*value, entryName});
    sum += CodeSum(score) + CodeSum(entryName);
  }
  whole = whole && next().View() == std::to_string(sum);
  Check(machine::CloseText(file), name);
  return whole;
}

// A damaged file of unsaved entries renamed out of the way, never removed.
std::string PutDamagedAside(const std::string& name) {
  const std::string aside = kDamagedFilePrefix + std::to_string(LastNumber(kDamagedFilePrefix) + 1);
  Check(machine::RenameFile(name, aside), name);
  return aside;
}

// Takes the table's lock; false when another program held it for the whole wait.
bool LockTable(machine::FileLock& lock, const ScoreTable& table) {
  const int code = machine::LockFile(lock, kScoreFileName);
  if (code == machine::kLockViolation && table.seen.read) return false;
  Check(code);
  return true;
}

// Under the lock, with another copy's save taken in: the table written. Kept files whose
// entries it holds are first named after the table written, so that a save cut short leaves
// them to be merged again and a whole one lets them go.
void WriteLocked(ScoreTable& table, const std::vector<KeptFile>& merged) {
  table.computedChecksum = ScoreChecksum(table);
  table.checksumText.Assign(machine::IntToText(table.computedChecksum));
  const ScoreFileLines out = LinesOf(table);
  std::vector<std::string> names;
  if (!merged.empty()) {
    const std::string hash = TableHash(out);
    for (const KeptFile& file : merged) {
      names.push_back(kUnsavedFilePrefix + std::to_string(file.number) + kMergingTag + hash);
      if (names.back() != file.name) Check(machine::RenameFile(file.name, names.back()), file.name);
    }
  }
  machine::TextFile file;
  Check(machine::CreateText(file, kScoreFileName));
  for (const BoundedText& line : out.lines) Check(machine::WriteTextLine(file, line.View()));
  Check(machine::CloseText(file));
  for (const std::string& name : names) machine::DeleteFile(name);
  table.seen = out;
  table.unsaved.clear();
  table.held = SaveHeld::No;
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
  table.held = SaveHeld::No;
  if (table.computedChecksum != table.storedChecksum) return ScoreLoadResult::ChecksumMismatch;
  return ScoreLoadResult::Loaded;
}

void SaveScoreTable(ScoreTable& table) {
  machine::FileLock lock;
  if (!LockTable(lock, table)) {
    table.held = SaveHeld::Locked;
    return;
  }
  const std::vector<KeptFile> kept = KeptFiles();
  const bool merging = std::any_of(kept.begin(), kept.end(), [](const KeptFile& f) { return !f.mergedInto.empty(); });
  const ScoreFileLines now = table.seen.read || merging ? ReadLines() : ScoreFileLines{};
  ReleaseMerged(kept, now);
  if (MergeWithFile(table, now)) {
    WriteLocked(table, {});
  } else {
    table.held = SaveHeld::Damaged;
  }
  machine::UnlockFile(lock);
}

std::string KeepUnsavedEntries(ScoreTable& table) {
  if (table.unsaved.empty()) return {};
  int number = LastNumber(kUnsavedFilePrefix);
  for (int tries = 0; tries < kNewNameTries; ++tries) {
    const std::string name = kUnsavedFilePrefix + std::to_string(++number);
    machine::TextFile file;
    int code = machine::CreateNewText(file, name);
    if (code == machine::kFileExists) continue;  // another copy took the name first
    Check(code, name);
    const std::string count = std::to_string(table.unsaved.size());
    std::uint32_t sum = CodeSum(BoundedText(count));
    Check(machine::WriteTextLine(file, kKeptHeader), name);
    Check(machine::WriteTextLine(file, count), name);
    for (const NewEntry& entry : table.unsaved) {
      const BoundedText score(machine::IntToText(entry.score));
      Check(machine::WriteTextLine(file, score.View()), name);
      Check(machine::WriteTextLine(file, entry.name.View()), name);
      sum += CodeSum(score) + CodeSum(entry.name);
    }
    Check(machine::WriteTextLine(file, std::to_string(sum)), name);
    code = machine::CloseText(file);
    if (code == machine::kFileExists) continue;
    Check(code, name);
    table.unsaved.clear();
    return name;
  }
  machine::RunError(machine::kFileExists, kUnsavedFilePrefix + std::to_string(number));
}

std::vector<PutAside> MergeKeptEntries(ScoreTable& table) {
  std::vector<PutAside> aside;
  if (KeptFiles().empty()) return aside;
  machine::FileLock lock;
  if (!LockTable(lock, table)) return aside;
  const ScoreFileLines now = ReadLines();
  const std::vector<KeptFile> pending = ReleaseMerged(KeptFiles(), now);
  std::vector<KeptFile> merged;
  if (!pending.empty() && MergeWithFile(table, now)) {
    for (const KeptFile& file : pending) {
      std::vector<NewEntry> entries;
      if (!ReadKeptFile(file.name, entries)) {
        aside.push_back({file.name, PutDamagedAside(file.name)});
        continue;
      }
      for (const NewEntry& entry : entries) {
        if (entry.score > table.scoreValue[kTableSize]) InsertScore(table, entry.score, entry.name);
        table.unsaved.push_back(entry);
      }
      merged.push_back(file);
    }
  }
  if (!merged.empty()) WriteLocked(table, merged);
  machine::UnlockFile(lock);
  return aside;
}

void ResetScoreTable(ScoreTable& table) {
  for (int i = 1; i <= kTableSize; ++i) {
    table.scoreText[i] = "0";
    table.name[i] = "Nivalux";
  }
  table.seen = ScoreFileLines{};
  table.unsaved.clear();
  table.held = SaveHeld::No;
}

}  // namespace game

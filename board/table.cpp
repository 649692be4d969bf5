#include "board/table.h"

#include <algorithm>

#include "game/scores.h"
#include "machine/cp437.h"

namespace board {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 26;
constexpr std::size_t kMaxLine = 255;

// The file's first `count` lines as the game reads them.
std::vector<std::string> GameLines(std::string_view bytes, int count) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  bool ended = false;
  for (int i = 0; i < count; ++i) {
    std::string line;
    while (!ended && at < bytes.size() && bytes[at] != kCr) {
      if (bytes[at] == kCtrlZ) {
        ended = true;
        break;
      }
      if (line.size() < kMaxLine) line += bytes[at];
      ++at;
    }
    if (!ended && at < bytes.size()) {
      ++at;  // the CR
      if (at < bytes.size() && bytes[at] == kLf) ++at;
    }
    if (at >= bytes.size()) ended = true;
    lines.push_back(std::move(line));
  }
  return lines;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsResetTable(const std::vector<TableEntry>& table) {
  return std::all_of(table.begin(), table.end(), [](const TableEntry& e) { return e.score == 0 && e.name == "Nivalux"; });
}

}  // namespace

std::optional<std::vector<TableEntry>> ReadScoreTable(std::string_view bytes) {
  const std::vector<std::string> lines = GameLines(bytes, game::kScoreFileLines);
  std::vector<TableEntry> table;
  int checksum = 0;
  for (int i = 0; i < game::kTableSize; ++i) {
    const auto score = game::ParseScoreNumber(machine::BoundedText(lines[i]));
    if (!score) return std::nullopt;
    table.push_back({*score, lines[game::kTableSize + i]});
  }
  for (int i = 0; i < 2 * game::kTableSize; ++i) {
    if (!lines[i].empty()) checksum += static_cast<unsigned char>(lines[i][0]);
  }
  const auto stored = game::ParseScoreNumber(machine::BoundedText(lines[2 * game::kTableSize]));
  if (!stored || *stored != static_cast<std::int16_t>(checksum)) return std::nullopt;
  return table;
}

std::vector<TableEntry> NewEntries(const std::vector<TableEntry>& before, const std::vector<TableEntry>& after) {
  std::vector<TableEntry> left = before;
  std::vector<TableEntry> added;
  for (const TableEntry& e : after) {
    const auto it = std::find(left.begin(), left.end(), e);
    if (it != left.end()) {
      left.erase(it);
    } else {
      added.push_back(e);
    }
  }
  std::stable_sort(added.begin(), added.end(), [](const TableEntry& a, const TableEntry& b) { return a.score > b.score; });
  return added;
}

std::vector<Entry> SessionEntries(const std::vector<std::string>& args, bool startFound, std::string_view start,
                                  const std::optional<std::string>& saved) {
  if (!startFound || !saved) return {};
  const auto before = ReadScoreTable(start);
  const auto after = ReadScoreTable(*saved);
  if (!before || !after) return {};
  if (!args.empty() && args[0] == "/top10" && IsResetTable(*after)) return {};
  std::vector<Entry> entries;
  for (const TableEntry& e : NewEntries(*before, *after)) entries.push_back({DisplayName(e.name), e.score});
  return entries;
}

std::string DisplayName(std::string_view cp437) {
  std::string out;
  for (const char c : cp437) {
    const auto code = static_cast<std::uint8_t>(c);
    AppendUtf8(out, code == 0 ? U' ' : machine::Cp437ToUnicode(code));
  }
  return out;
}

}  // namespace board

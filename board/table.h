// Score tables as the game keeps them in "vaskaro.dat", and the entries a session added.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/store.h"

namespace board {

struct TableEntry {
  int score = 0;
  std::string name;  // code page 437 bytes
  friend bool operator==(const TableEntry&, const TableEntry&) = default;
};

// The ten entries of a score file, read by the game's own rules (lines end at CR, a Ctrl-Z
// or the end of the file ends it, scores read as the game reads them); none when the game
// would refuse the file (a score line that is not a number, a checksum that does not match).
std::optional<std::vector<TableEntry>> ReadScoreTable(std::string_view bytes);

// The entries of `after` that `before` did not have (an entry twice in `after` and once in
// `before` counts once), best first.
std::vector<TableEntry> NewEntries(const std::vector<TableEntry>& before, const std::vector<TableEntry>& after);

// The new TOP 10 entries of a session: the table its playback saved against the table it
// started from. None when either is not a table the game loads, and none for the "/top10"
// reset, whose saved table is the reset one.
std::vector<Entry> SessionEntries(const std::vector<std::string>& args, bool startFound, std::string_view start,
                                  const std::optional<std::string>& saved);

// A name in code page 437 as UTF-8, the PC's symbols for control codes (a NUL as a blank).
std::string DisplayName(std::string_view cp437);

}  // namespace board

// Feeds arbitrary bytes as the score file to LoadScoreTable and checks what a load promises.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "fuzz_dir.h"
#include "game/scores.h"
#include "hosts/headless/host.h"

// Each input becomes the score file in the work folder and is loaded from there. The table is
// checked when the result is Loaded or ChecksumMismatch; after other results nothing in it is
// looked at. A table that loaded fully is then saved over the input and read again.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_support::EnterWorkDir(argc, argv, "scores");
  hosts::headless::Start({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the load opens the file.
  std::ofstream(game::kScoreFileName, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  game::ScoreTable table;
  const game::ScoreLoadResult result = game::LoadScoreTable(table);
  if (result == game::ScoreLoadResult::Loaded || result == game::ScoreLoadResult::ChecksumMismatch) {
    for (int i = 1; i <= game::kTableSize; ++i) {
      const auto value = game::ParseScoreNumber(table.scoreText[i]);
      if (!value || *value != table.scoreValue[i]) std::abort();
      for (char c : table.name[i].View()) {
        if (c == 13 || c == 26) std::abort();
      }
    }
    if (table.computedChecksum != game::ScoreChecksum(table)) std::abort();
    // This holds both ways: equal sums must give Loaded, and unequal sums must give
    // ChecksumMismatch.
    if ((result == game::ScoreLoadResult::Loaded) != (table.storedChecksum == table.computedChecksum)) std::abort();
  }
  if (result == game::ScoreLoadResult::Loaded) {
    // A loaded table saves and loads back to the same texts.
    game::ScoreTable again;
    game::SaveScoreTable(table);
    if (game::LoadScoreTable(again) != game::ScoreLoadResult::Loaded) std::abort();
    for (int i = 1; i <= game::kTableSize; ++i) {
      if (!(again.scoreText[i] == table.scoreText[i]) || !(again.name[i] == table.name[i])) std::abort();
    }
  }
  return 0;
}

#include "game/scores.h"
#include "machine/runtime.h"

namespace game {

void InsertScore(ScoreTable& table, std::int16_t score, const BoundedText& name) {
  // Every place k whose test holds, from the bottom up, takes the new entry; each test sees
  // the table as the tests before it left it. A table out of order is not sorted first, so
  // there the new entry can land in more than one place, on purpose.
  for (int k = kTableSize; k >= 1; --k) {
    const bool fits = score > table.scoreValue[k] && (k == 1 || score <= table.scoreValue[k - 1]);
    if (!fits) continue;
    for (int i = kTableSize; i > k; --i) table.name[i] = table.name[i - 1];
    table.name[k] = name;
    for (int i = kTableSize; i > k; --i) table.scoreValue[i] = table.scoreValue[i - 1];
    table.scoreValue[k] = score;
  }
  // The texts do not move: all ten are written afresh from the values.
  for (int i = 1; i <= kTableSize; ++i) table.scoreText[i].Assign(machine::IntToText(table.scoreValue[i]));
}

}  // namespace game

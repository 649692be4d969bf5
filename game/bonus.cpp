#include "game/bonus.h"

#include <array>
#include <cstdint>

#include "game/entry.h"
#include "game/state.h"
#include "gfx13/gfx13.h"
#include "machine/clock.h"
#include "machine/runtime.h"

namespace game {
namespace {

constexpr std::int16_t kFieldLeft = 30;  // placements start at the open field's corner
constexpr std::int16_t kFieldTop = 30;
constexpr std::int16_t kGrowth = 30;     // entries added by a pick-up
constexpr std::uint32_t kErasePixelWork = 4 + gfx13::kPixelCallWork;  // the loop step and a pixel

// Per picture, offsets from its top-left corner (x, y).
struct BonusPlace {
  std::uint16_t xRange;       // x := 30 + Random(xRange)
  std::uint16_t yRange;       // y := 30 + Random(yRange)
  std::int16_t windowRight;   // repaired while x - 2 < tx < x + windowRight
  std::int16_t windowBottom;  // and y - 2 < ty < y + windowBottom
  std::int16_t eraseRight;    // the pick-up blacks out x..x + eraseRight
  std::int16_t eraseBottom;   // and y..y + eraseBottom
};

constexpr std::array<BonusPlace, kBonusPictures + 1> kPlaces = {{
    {},
    {220, 90, 38, 43, 36, 41},
    {210, 90, 28, 41, 26, 39},
    // The third picture's erase box reaches one row below its last, on purpose.
    {215, 92, 32, 42, 30, 41},
}};

}  // namespace

void SpawnBonus() {
  GameState& s = State();
  if (s.BonusShown) return;
  s.BonusShown = true;
  // Re-seeded at every placement: two placements in one clock tick give the same picture
  // at the same place, on purpose.
  machine::Randomize();
  s.CurrentBonus = static_cast<BonusKind>(1 + machine::Random(kBonusPictures));
  const BonusPlace& place = kPlaces[s.CurrentBonus];
  gfx13::Sprite* picture = BonusSprite(s.CurrentBonus);
  picture->x = static_cast<std::int16_t>(kFieldLeft + machine::Random(place.xRange));
  picture->y = static_cast<std::int16_t>(kFieldTop + machine::Random(place.yRange));
  gfx13::DrawSprite(picture);
}

void RefreshBonus() {
  const GameState& s = State();
  if (!s.BonusShown) return;
  const std::int16_t tx = s.worm.X[s.worm.Length];
  const std::int16_t ty = s.worm.Y[s.worm.Length];
  const BonusPlace& place = kPlaces[s.CurrentBonus];
  gfx13::Sprite* picture = BonusSprite(s.CurrentBonus);
  const int x = picture->x;
  const int y = picture->y;
  if (x - 2 < tx && tx < x + place.windowRight && y - 2 < ty && ty < y + place.windowBottom) {
    gfx13::DrawSprite(picture);
  }
}

void CollectBonus() {
  GameState& s = State();
  ++s.Score;
  s.BonusShown = false;
  const BonusPlace& place = kPlaces[s.CurrentBonus];
  const gfx13::Sprite* picture = BonusSprite(s.CurrentBonus);
  machine::Work(static_cast<std::uint64_t>((place.eraseRight + 1) * (place.eraseBottom + 1)) * kErasePixelWork);
  for (int x = picture->x; x <= picture->x + place.eraseRight; ++x) {
    for (int y = picture->y; y <= picture->y + place.eraseBottom; ++y) {
      gfx13::PutPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    }
  }
  Worm& w = s.worm;
  // The arrays end at entry 6000: growth stops before the spare entry would pass it, while
  // the point still counts.
  if (w.Length + kGrowth + 1 > kWormCapacity) return;
  w.Length = static_cast<std::int16_t>(w.Length + kGrowth);
  const int oldTail = w.Length - kGrowth;
  for (int i = oldTail; i <= w.Length; ++i) {
    w.X[i] = w.X[oldTail];
    w.Y[i] = w.Y[oldTail];
  }
}

}  // namespace game

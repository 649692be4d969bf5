// Test fixture for play and bonus tests: a headless machine with the screen on, three bonus
// pictures of the game's sizes installed (all colour 0 until a test paints them) and a game set
// up but not yet run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "game/entry.h"
#include "game/play.h"
#include "game/state.h"
#include "gfx13/gfx13.h"
#include "pacer/pacer.h"
#include "test_machine.h"

namespace testing_support {

inline constexpr std::array<std::pair<int, int>, 4> kPictureSizes = {{{0, 0}, {36, 41}, {26, 39}, {30, 40}}};

class GameFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    game::ResetState();
    pacer::ResetPacer();
    ASSERT_TRUE(gfx13::InitScreen());
    for (int k = 1; k <= game::kBonusPictures; ++k) {
      const auto [w, h] = kPictureSizes[k];
      gfx13::Sprite* picture = gfx13::NewSprite(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
      ASSERT_NE(picture, nullptr);
      std::fill_n(gfx13::SpritePixels(picture), w * h, 0);
      game::SetBonusSprite(k, picture);
    }
    game::SetUpGame();
  }
  void TearDown() override {
    for (int k = 1; k <= game::kBonusPictures; ++k) game::SetBonusSprite(k, nullptr);
  }

  static void Paint(int kind, std::uint8_t colour) {
    gfx13::Sprite* picture = game::BonusSprite(kind);
    std::fill_n(gfx13::SpritePixels(picture), picture->width * picture->height, colour);
  }
  // Lays picture `kind` on the field as if it had just been placed there.
  void PlacePicture(int kind, int x, int y) {
    gfx13::Sprite* picture = game::BonusSprite(kind);
    picture->x = static_cast<std::int16_t>(x);
    picture->y = static_cast<std::int16_t>(y);
    gfx13::DrawSprite(picture);
    s.BonusShown = true;
    s.CurrentBonus = static_cast<game::BonusKind>(kind);
  }
  // Runs n frames, none of which may end the game.
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(game::RunFrame(), game::FrameEnd::kNone) << "frame " << i + 1 << " of " << n;
  }

  TestMachine machine;
  game::GameState& s = game::State();
};

}  // namespace testing_support

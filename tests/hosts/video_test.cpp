#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "hosts/textscreen.h"
#include "hosts/video.h"
#include "machine/vga.h"

namespace {

using hosts::video::Enlargement;

TEST(Video, EnlargesByTheSmallestWholeNumbersThatCoverThePicture) {
  struct Case {
    int width, height, x, y;
  };
  const Case cases[] = {{960, 720, 3, 4}, {640, 480, 2, 3}, {320, 240, 1, 2}, {1600, 1200, 5, 6}, {16, 12, 1, 1}};
  for (const Case& c : cases) {
    const Enlargement e = hosts::video::EnlargementFor(c.width, c.height);
    EXPECT_EQ(e.x, c.x) << c.width << "x" << c.height;
    EXPECT_EQ(e.y, c.y) << c.width << "x" << c.height;
  }
}

// A red pixel at (0, 0) on black: enlarged 3 x 4, it stays a sharp block.
struct Picture {
  std::array<std::uint8_t, machine::kFrameSize> frame{};
  std::array<std::uint8_t, 768> dac{};
  Picture() {
    frame[0] = 1;
    dac[3] = 63;  // colour 1: red
  }
  hosts::Picture Shown() const { return {frame.data(), machine::kScreenWidth, machine::kScreenHeight, dac.data()}; }
};

TEST(Video, EnlargedRgbRepeatsEachPixelWithoutBlending) {
  const Picture p;
  const Enlargement e{3, 4};
  const int w = machine::kScreenWidth * e.x;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * machine::kScreenHeight * e.y * 3);
  hosts::video::EnlargeRgb(p.Shown(), e, rgb.data());
  const auto red = [&](int x, int y) { return rgb[(static_cast<std::size_t>(y) * w + x) * 3]; };
  EXPECT_EQ(red(0, 0), 255);
  EXPECT_EQ(red(2, 3), 255);
  EXPECT_EQ(red(3, 0), 0);
  EXPECT_EQ(red(0, 4), 0);
  EXPECT_EQ(rgb[1], 0);  // green of the red pixel
}

TEST(Video, EnlargedYuvIsBt709InLimitedRangeWithChromaOfTheAreaItCovers) {
  const Picture p;
  const Enlargement e{3, 4};
  const int w = machine::kScreenWidth * e.x, h = machine::kScreenHeight * e.y;
  std::vector<std::uint8_t> yuv(static_cast<std::size_t>(w) * h * 3 / 2);
  hosts::video::EnlargeYuv(p.Shown(), e, yuv.data());
  const std::uint8_t* luma = yuv.data();
  const std::uint8_t* cr = yuv.data() + static_cast<std::size_t>(w) * h + static_cast<std::size_t>(w / 2) * (h / 2);
  EXPECT_EQ(luma[0], 63);            // red: 16 + 219 x 0.2126
  EXPECT_EQ(luma[3 * w + 2], 63);    // the block's last pixel
  EXPECT_EQ(luma[3], 16);            // black beside it
  EXPECT_EQ(luma[4 * w], 16);        // and below it
  EXPECT_EQ(cr[0], 240);             // red: 128 + 112
  EXPECT_EQ(cr[1], 184);             // half red, half black: (240 + 128) / 2
  EXPECT_EQ(cr[2], 128);             // black
  EXPECT_EQ(cr[2 * (w / 2)], 128);   // the rows below the block
}

// The text screen, twice the frame's size: at an even enlargement each of its pixels is a
// sharp block of half the frame's; at an odd one the nearest, so that it still fills the
// picture.
TEST(Video, EnlargesTheTextScreenToTheFramesSize) {
  std::vector<std::uint8_t> text(hosts::kTextPictureSize, 0);
  text[hosts::kTextPictureWidth + 1] = 1;                          // (1, 1)
  text[hosts::kTextPictureSize - 1] = 1;                           // the last pixel
  std::array<std::uint8_t, 768> dac{};
  dac[3] = 63;
  const hosts::Picture picture{text.data(), hosts::kTextPictureWidth, hosts::kTextPictureHeight, dac.data()};
  struct Case {
    Enlargement e;
    std::vector<std::pair<int, int>> red, black;  // enlarged pixels
  } const cases[] = {
      {{4, 4}, {{2, 2}, {3, 3}, {1279, 799}}, {{1, 1}, {4, 2}, {2, 4}, {1277, 799}}},
      {{3, 4}, {{2, 2}, {2, 3}, {959, 799}}, {{1, 2}, {3, 2}, {2, 4}, {958, 799}}},
  };
  for (const Case& c : cases) {
    const int w = machine::kScreenWidth * c.e.x, h = machine::kScreenHeight * c.e.y;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 7);
    hosts::video::EnlargeRgb(picture, c.e, rgb.data());
    for (const auto& [x, y] : c.red) EXPECT_EQ(rgb[(static_cast<std::size_t>(y) * w + x) * 3], 255) << c.e.x << ": " << x << "," << y;
    for (const auto& [x, y] : c.black) EXPECT_EQ(rgb[(static_cast<std::size_t>(y) * w + x) * 3], 0) << c.e.x << ": " << x << "," << y;
    std::vector<std::uint8_t> yuv(static_cast<std::size_t>(w) * h * 3 / 2, 7);
    hosts::video::EnlargeYuv(picture, c.e, yuv.data());
    for (const auto& [x, y] : c.red) EXPECT_EQ(yuv[static_cast<std::size_t>(y) * w + x], 63) << c.e.x << ": " << x << "," << y;
    for (const auto& [x, y] : c.black) EXPECT_EQ(yuv[static_cast<std::size_t>(y) * w + x], 16) << c.e.x << ": " << x << "," << y;
  }
}

}  // namespace

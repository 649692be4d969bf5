// The PCX writer: run-length code of a line, the header, and whole files read by the game.
#include <gtest/gtest.h>

#include <fstream>

#include "asset_files.h"
#include "assets/tool/pcx.h"
#include "gfx13/gfx13.h"
#include "test_machine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The parentheses matter: braces would make a list of two elements instead of count copies of
// value.
Bytes Repeat(int count, std::uint8_t value) { return Bytes(static_cast<std::size_t>(count), value); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct LineCase {
  const char* what;
  Bytes line;
  Bytes code;
};

TEST(PcxWriter, EncodesALineAsTheFormatDefines) {
  // A code byte of 192 or more holds a run length in its low six bits, so 63 is the longest run
  // and a lone value from 192 up needs a pair of its own. 130 bytes of 200 split into 63, 63 and
  // 4, giving 0xFF, 0xFF and 0xC4; the 64th byte of 9 is low enough to stand alone.
  const LineCase cases[] = {
      {"single low byte stands for itself", {7}, {7}},
      {"191 is still a plain byte", {191}, {191}},
      {"single 192 is a run of one", {192}, {0xC1, 192}},
      {"single 255 is a run of one", {255}, {0xC1, 255}},
      {"two alike are a run", {5, 5}, {0xC2, 5}},
      {"a run of 63 fits one pair", Repeat(63, 9), {0xFF, 9}},
      {"a run of 64 is split", Repeat(64, 9), {0xFF, 9, 9}},
      {"a run of 130 of 200", Repeat(130, 200), {0xFF, 200, 0xFF, 200, 0xC4, 200}},
      {"mixed", {1, 2, 2, 2, 250, 3}, {1, 0xC3, 2, 0xC1, 250, 3}},
      {"an empty line", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assets::EncodeLine(c.line.data(), static_cast<int>(c.line.size())), c.code) << c.what;
  }
}

TEST(PcxWriter, HeaderDescribesTheSize) {
  // The header stores the last column and row, not the size: 320 x 100 gives 319 and 99, and 319
  // is 0x013F, stored as 3F 01.
  const Bytes header = assets::PcxHeader(320, 100);
  ASSERT_EQ(header.size(), 128u);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 4), (Bytes{10, 5, 1, 8}));
  EXPECT_EQ(assets_test::Read16(header, 8), 319);  // needs the high byte
  EXPECT_EQ(assets_test::Read16(header, 10), 99);
  EXPECT_EQ(header[65], 1);
  EXPECT_EQ(assets_test::Read16(header, 66), 320);
  EXPECT_EQ(assets_test::Read16(header, 68), 1);
}

// A 256 x 3 picture: a line of 256 zeros (runs of 63 and a rest), every value 0..255 once,
// and runs of the high values 192..255 of growing length.
TEST(PcxWriter, GameDecodesLongRunsAndHighBytes) {
  testing_support::TestMachine machine;
  constexpr int kWidth = 256;
  Bytes pixels = Repeat(kWidth, 0);
  for (int v = 0; v < 256; ++v) pixels.push_back(static_cast<std::uint8_t>(v));
  // Run n has the value 192 + n % 64, so neighbouring runs differ and cannot merge. Runs 1 to 22
  // fill 253 bytes of the third line, and run 23, of value 215, goes past its end.
  for (int n = 1; pixels.size() < 3 * kWidth; ++n) {
    const Bytes run = Repeat(n, static_cast<std::uint8_t>(192 + n % 64));
    pixels.insert(pixels.end(), run.begin(), run.end());
  }
  // Cuts the last run to the 3 bytes that still fit, so that the picture is exactly three lines.
  pixels.resize(3 * kWidth);
  const Bytes palette = Repeat(768, 40);
  const Bytes file = assets::EncodePcx(kWidth, 3, pixels, palette);
  // The file ends with the marker byte 12 and the 768 palette bytes.
  EXPECT_EQ(Bytes(file.end() - 769, file.end()), Join({{12}, palette}));
  std::ofstream("runs.pcx", std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));

  gfx13::Sprite* sprite = gfx13::NewSprite(kWidth, 3);
  ASSERT_NE(sprite, nullptr);
  // Filled beforehand so that pixels the loader fails to write show up. Only one pixel of the
  // picture is itself 7, in the second line.
  std::fill_n(gfx13::SpritePixels(sprite), pixels.size(), std::uint8_t{7});
  ASSERT_TRUE(gfx13::LoadPcx("runs.pcx", sprite));
  EXPECT_EQ(Bytes(gfx13::SpritePixels(sprite), gfx13::SpritePixels(sprite) + pixels.size()), pixels);
  gfx13::FreeSprite(sprite);
}

}  // namespace

// The committed data files: built from the sources, valid PCX, and read back by the game.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "asset_files.h"
#include "assets/tool/sources.h"
#include "gfx13/gfx13.h"
#include "test_machine.h"

namespace {

using assets_test::kAssetsDir;
using assets_test::kPictures;
using assets_test::ReadAll;
using assets_test::ReadBytes;
using assets_test::Read16;
namespace fs = std::filesystem;

assets::PaletteSource SourcePalette() {
  assets::PaletteSource palette;
  std::string error;
  EXPECT_TRUE(assets::ParsePalette(ReadAll(kAssetsDir + "/palette.txt"), palette, error)) << error;
  return palette;
}

assets::PictureSource SourcePicture(const assets_test::PictureFile& file) {
  assets::PictureSource picture;
  std::string error;
  EXPECT_TRUE(assets::ParsePicture(ReadAll(kAssetsDir + "/" + file.source), picture, error)) << error;
  return picture;
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

const std::set<std::string> kDataNames = {"VASKARO.PAL", "tolpi1.PCX", "tolpi2.pcx", "tolpi3.pcx"};

TEST(DataFiles, ToolRebuildsExactlyTheCommittedFiles) {
  char pattern[] = "/tmp/vaskaro-mkdata-XXXXXX";
  const fs::path out = ::mkdtemp(pattern);
  std::string command = std::string("'") + VASKARO_MKDATA + "' '" + out.string() + "' '" + kAssetsDir + "/palette.txt'";
  for (const auto& picture : kPictures) command += " '" + kAssetsDir + "/" + picture.source + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  EXPECT_EQ(Names(out), kDataNames);
  EXPECT_EQ(Names(kAssetsDir + "/data"), kDataNames);
  for (const auto& name : kDataNames) {
    const auto built = ReadBytes((out / name).string());
    EXPECT_FALSE(built.empty()) << name;
    EXPECT_EQ(built, ReadBytes(kAssetsDir + "/data/" + name)) << name << " is not what the sources build";
  }
  fs::remove_all(out);
}

TEST(DataFiles, ToolRefusesABrokenSourceAndNamesIt) {
  char pattern[] = "/tmp/vaskaro-mkdata-XXXXXX";
  const fs::path out = ::mkdtemp(pattern);
  const fs::path broken = out / "broken.txt";
  std::ofstream(broken) << "name x.pcx\nsize 2 1\ncolour . 0 see-through\npixels\n.#\n";
  const std::string command = std::string("'") + VASKARO_MKDATA + "' '" + out.string() + "' '" + kAssetsDir +
                              "/palette.txt' '" + broken.string() + "' 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_FALSE(fs::exists(out / "x.pcx"));
  fs::remove_all(out);
}

class GameLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& name : kDataNames) fs::copy_file(kAssetsDir + "/data/" + name, machine_.Dir() / name);
  }
  testing_support::TestMachine machine_;
};

TEST_F(GameLoad, PicturesDecodeToTheSourcePixels) {
  for (const auto& file : kPictures) {
    SCOPED_TRACE(file.name);
    const assets::PictureSource source = SourcePicture(file);
    ASSERT_EQ(source.width, file.width);
    ASSERT_EQ(source.height, file.height);
    gfx13::Sprite* sprite = gfx13::NewSprite(static_cast<std::uint16_t>(file.width), static_cast<std::uint16_t>(file.height));
    ASSERT_NE(sprite, nullptr);
    const std::size_t count = source.pixels.size();
    std::fill_n(gfx13::SpritePixels(sprite), count, std::uint8_t{0xEE});  // not a colour any picture uses
    ASSERT_TRUE(gfx13::LoadPcx(file.name, sprite));
    const std::vector<std::uint8_t> loaded(gfx13::SpritePixels(sprite), gfx13::SpritePixels(sprite) + count);
    EXPECT_EQ(loaded, source.pixels);
    gfx13::FreeSprite(sprite);
  }
}

TEST_F(GameLoad, PaletteReadsBackAsTheSourceColours) {
  const assets::PaletteSource source = SourcePalette();
  gfx13::Palette palette{};
  ASSERT_TRUE(gfx13::LoadPalette("VASKARO.PAL", palette));
  for (int i = 0; i < 256; ++i) {
    const assets::Rgb& c = source.colours[i];
    EXPECT_EQ(palette[3 * i], c.red / 4) << "colour " << i;
    EXPECT_EQ(palette[3 * i + 1], c.green / 4) << "colour " << i;
    EXPECT_EQ(palette[3 * i + 2], c.blue / 4) << "colour " << i;
  }
}

TEST(DataFiles, PcxFilesHaveTheHeaderDataAndPaletteTheFormatWants) {
  const auto palette = ReadBytes(kAssetsDir + "/data/VASKARO.PAL");
  ASSERT_EQ(palette.size(), 768u);
  for (const auto& file : kPictures) {
    SCOPED_TRACE(file.name);
    const auto pcx = ReadBytes(kAssetsDir + "/data/" + file.name);
    ASSERT_GT(pcx.size(), 128u + 769u);
    EXPECT_EQ(pcx[0], 10);  // manufacturer
    EXPECT_EQ(pcx[1], 5);   // version
    EXPECT_EQ(pcx[2], 1);   // run-length encoding
    EXPECT_EQ(pcx[3], 8);   // bits per pixel
    EXPECT_EQ(Read16(pcx, 4), 0);
    EXPECT_EQ(Read16(pcx, 6), 0);
    EXPECT_EQ(Read16(pcx, 8), file.width - 1);
    EXPECT_EQ(Read16(pcx, 10), file.height - 1);
    EXPECT_GT(Read16(pcx, 12), 0);  // dots per inch
    EXPECT_GT(Read16(pcx, 14), 0);
    EXPECT_EQ(pcx[65], 1);                    // planes
    EXPECT_EQ(Read16(pcx, 66), file.width);   // bytes per line
    EXPECT_EQ(Read16(pcx, 68), 1);            // palette info
    for (const auto& [from, to] : {std::pair{16, 64}, {64, 65}, {70, 128}}) {  // colour map, reserved, filler
      for (int i = from; i < to; ++i) EXPECT_EQ(pcx[i], 0) << "header byte " << i;
    }
    const std::size_t mark = pcx.size() - 769;
    EXPECT_EQ(pcx[mark], 12);
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), pcx.begin() + static_cast<long>(mark) + 1));

    // The data is whole lines: every line decodes to exactly its width, with no run across
    // the end of a line, and nothing is left between the last line and the palette.
    std::size_t at = 128;
    for (int y = 0; y < file.height; ++y) {
      int x = 0;
      while (x < file.width) {
        ASSERT_LT(at, mark);
        const std::uint8_t b = pcx[at++];
        const int run = b >= 192 ? b - 192 : 1;
        if (b >= 192) ++at;
        EXPECT_GE(run, 1) << "empty run in line " << y;
        x += run;
      }
      EXPECT_EQ(x, file.width) << "a run crosses the end of line " << y;
    }
    EXPECT_EQ(at, mark);
  }
}

// Relative luminance, for the contrast of white text on the menu bar.
double Luminance(const assets::Rgb& c) {
  const auto channel = [](std::uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

int Brightness(const assets::Rgb& c) { return c.red + c.green + c.blue; }

TEST(DataFiles, PaletteGivesTheGameItsColours) {
  const assets::PaletteSource palette = SourcePalette();
  const auto& c = palette.colours;
  EXPECT_EQ(c[0], (assets::Rgb{0, 0, 0}));
  EXPECT_GE(std::min({c[255].red, c[255].green, c[255].blue}), 252);  // white texts
  const double contrast = (Luminance(c[255]) + 0.05) / (Luminance(c[123]) + 0.05);
  EXPECT_GE(contrast, 4.5) << "white text on the menu bar is hard to read";
  // The wall line outshines every band of the frame, and the frame is not black.
  for (int i = 200; i < 214; ++i) {
    EXPECT_GT(Luminance(c[214]), 1.3 * Luminance(c[i])) << "frame colour " << i;
    EXPECT_GT(Luminance(c[i]), 0.01) << "frame colour " << i;
  }
  // The worm pulse: neighbouring body colours differ a little, the dark end still shows on
  // black, and the ramp climbs all the way from 89 to 111 so the turns at both ends are smooth.
  for (int i = 89; i < 111; i += 2) {
    EXPECT_LT(Brightness(c[i]), Brightness(c[i + 2])) << "pulse colour " << i;
    for (const auto& [a, b] : {std::pair{c[i].red, c[i + 2].red}, {c[i].green, c[i + 2].green}, {c[i].blue, c[i + 2].blue}}) {
      EXPECT_LE(std::abs(a - b), 40) << "pulse step at " << i;
    }
  }
  EXPECT_GT(Brightness(c[89]), 120);
  // Eased at both ends: the steps next to the turns are smaller than those in the middle.
  const auto step = [&c](int i) { return Brightness(c[i + 2]) - Brightness(c[i]); };
  EXPECT_LT(step(89), step(99));
  EXPECT_LT(step(109), step(99));
}

}  // namespace

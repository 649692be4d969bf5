// Reading the palette list and the text pixel art, and what they refuse.
#include <gtest/gtest.h>

#include "assets/tool/sources.h"

namespace {

using assets::Rgb;

TEST(PaletteSource, ReadsSingleColoursAndRamps) {
  const char* text =
      "# comment\n"
      "name TEST.PAL\r\n"
      "0        #000000             black\n"
      "1..254   #000400 .. #fd04fe  a ramp\n"
      "\n"
      "255      #FFfFff             white for texts\n";
  assets::PaletteSource palette;
  std::string error;
  ASSERT_TRUE(assets::ParsePalette(text, palette, error)) << error;
  EXPECT_EQ(palette.fileName, "TEST.PAL");
  EXPECT_EQ(palette.colours[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(palette.colours[1], (Rgb{0, 4, 0}));
  EXPECT_EQ(palette.colours[254], (Rgb{253, 4, 254}));
  EXPECT_EQ(palette.colours[128], (Rgb{127, 4, 128}));  // step 127 of 253: 127 and 127.5, rounded
  EXPECT_EQ(palette.colours[255], (Rgb{255, 255, 255}));
  EXPECT_EQ(palette.names[200], "a ramp");
  EXPECT_EQ(palette.names[255], "white for texts");
  const auto bytes = assets::PaletteBytes(palette);
  ASSERT_EQ(bytes.size(), 768u);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.end() - 6, bytes.end())), (std::vector<std::uint8_t>{253, 4, 254, 255, 255, 255}));
}

struct BadSource {
  const char* what;
  std::string text;
  const char* error;  // a part of the message
};

TEST(PaletteSource, RefusesWhatIsNotAWholePalette) {
  const BadSource cases[] = {
      {"a name with a directory", "name ../P.PAL\n", "line 1: expected one \"name FILE\""},
      {"no name", "0..255 #000000 .. #ffffff grey\n", "no \"name FILE\""},
      {"a gap", "name P\n0..254 #000000 .. #ffffff grey\n", "colour 255 is missing"},
      {"an overlap", "name P\n0..200 #000000 .. #ffffff grey\n200..255 #000000 .. #ffffff grey\n",
       "line 3: colour 200 is given twice"},
      {"a short colour", "name P\n0 #12345 black\n", "line 2: expected a colour"},
      {"a range backwards", "name P\n9..3 #000000 .. #ffffff x\n", "line 2: expected an index"},
      {"an index past 255", "name P\n256 #000000 x\n", "line 2: expected an index"},
      {"a ramp without its end", "name P\n0..255 #000000 grey\n", "line 2: a range needs"},
      {"no name for the colour", "name P\n0..255 #000000 .. #ffffff\n", "line 2: the colour needs a name"},
  };
  for (const auto& c : cases) {
    assets::PaletteSource palette;
    std::string error;
    EXPECT_FALSE(assets::ParsePalette(c.text, palette, error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

constexpr const char* kLegend =
    "name T.pcx\n"
    "size 4 3\n"
    "colour . 0   see-through\n"
    "colour a 1   one\n"
    "colour # 254 last\n";

TEST(PictureSource, ReadsTheRowsThroughTheLegend) {
  const std::string text = std::string(kLegend) + "pixels\r\n.aa.\na##a\r\n.a..\n\n";
  assets::PictureSource picture;
  std::string error;
  ASSERT_TRUE(assets::ParsePicture(text, picture, error)) << error;
  EXPECT_EQ(picture.fileName, "T.pcx");
  EXPECT_EQ(picture.width, 4);
  EXPECT_EQ(picture.height, 3);
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{0, 1, 1, 0, 1, 254, 254, 1, 0, 1, 0, 0}));
}

TEST(PictureSource, RefusesBadPictures) {
  const std::string legend = kLegend;
  const std::string header = "name T.pcx\nsize 4 3\ncolour . 0 see-through\n";
  const BadSource cases[] = {
      {"an odd width", "name T.pcx\nsize 5 3\n", "line 2: the size must be an even width"},
      {"too many pixels", "name T.pcx\nsize 200 161\n", "line 2: the size"},
      {"a short row", legend + "pixels\naaaa\naaa\naaaa\n", "line 8: a row must be 4 characters"},
      {"too few rows", legend + "pixels\naaaa\naaaa\n", "line 9: the picture needs 3 rows"},
      {"a row too many", legend + "pixels\naaaa\naaaa\naaaa\naaaa\n", "line 10: text after the last row"},
      {"a character with no colour", legend + "pixels\naaaa\naxaa\naaaa\n", "line 8: the character 'x'"},
      {"a character given twice", legend + "colour a 2 two\n", "line 6: the character is given twice"},
      {"a worm colour", header + "colour w 95 worm\n", "line 4: colour 95 belongs to the game"},
      {"the menu bar", header + "colour m 123 bar\n", "colour 123 belongs to the game"},
      {"the frame", header + "colour f 214 wall\n", "colour 214 belongs to the game"},
      {"text white", header + "colour t 255 white\n", "colour 255 belongs to the game"},
      {"a name with a directory", "name data/T.pcx\n", "line 1: the file name must not name a directory"},
      {"no size", "name T.pcx\npixels\n", "\"name\" and \"size\" must come before"},
      {"an unknown line", legend + "colours\n", "line 6: expected"},
  };
  for (const auto& c : cases) {
    assets::PictureSource picture;
    std::string error;
    EXPECT_FALSE(assets::ParsePicture(c.text, picture, error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

// Colour 0 lets the worm's head through, so a see-through pixel must connect to the edge by
// side neighbours; a diagonal gap does not count.
TEST(PictureSource, RefusesSeeThroughHolesInsideTheShape) {
  struct Case {
    const char* rows;
    bool accepted;
  };
  const Case cases[] = {
      {"aaaa\na.aa\naaaa\n", false},
      {"aaaa\na..a\naa.a\n", true},   // reaches the bottom edge
      {"a.aa\naa.a\naaaa\n", false},  // only a diagonal to the open pixel at the top
      {"....\n.aa.\n....\n", true},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(kLegend) + "pixels\n" + c.rows;
    assets::PictureSource picture;
    std::string error;
    EXPECT_EQ(assets::ParsePicture(text, picture, error), c.accepted) << c.rows << error;
    if (!c.accepted) {
      EXPECT_NE(error.find("is enclosed"), std::string::npos) << error;
    }
  }
}

}  // namespace

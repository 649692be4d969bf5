// mkdata: builds the game's palette file and PCX pictures from their readable sources.
//   mkdata OUT_DIR PALETTE_SOURCE PICTURE_SOURCE...
// Each source names the file it builds; the pictures carry the palette after their data.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/tool/pcx.h"
#include "assets/tool/sources.h"

namespace {

// Binary mode hands the bytes over as they are, so CR LF endings reach the parsers, which drop the
// CR themselves. The old contents of text are replaced, so one string serves file after file.
bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The stream is closed before its state is tested, because buffered bytes may fail to reach the
// disk only at that point.
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

int Fail(const std::string& where, const std::string& message) {
  std::fprintf(stderr, "mkdata: %s: %s\n", where.c_str(), message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A palette alone is enough: with no picture arguments the loop below does not run. Bad usage
  // returns 2, a failed step 1.
  if (argc < 3) {
    std::fprintf(stderr, "usage: mkdata OUT_DIR PALETTE_SOURCE [PICTURE_SOURCE...]\n");
    return 2;
  }
  const std::string outDir = argv[1];
  std::string text;
  std::string error;
  assets::PaletteSource palette;
  if (!ReadText(argv[2], text)) return Fail(argv[2], "cannot be read");
  if (!assets::ParsePalette(text, palette, error)) return Fail(argv[2], error);
  // Made once, then written as the palette file and appended to every picture, so the colours in
  // them agree.
  const std::vector<std::uint8_t> paletteBytes = assets::PaletteBytes(palette);
  if (!WriteBytes(outDir + "/" + palette.fileName, paletteBytes)) return Fail(palette.fileName, "cannot be written");
  // The first failure ends the run; files written before it stay in place.
  for (int i = 3; i < argc; ++i) {
    assets::PictureSource picture;
    if (!ReadText(argv[i], text)) return Fail(argv[i], "cannot be read");
    if (!assets::ParsePicture(text, picture, error)) return Fail(argv[i], error);
    const auto pcx = assets::EncodePcx(picture.width, picture.height, picture.pixels, paletteBytes);
    if (!WriteBytes(outDir + "/" + picture.fileName, pcx)) return Fail(picture.fileName, "cannot be written");
  }
  return 0;
}

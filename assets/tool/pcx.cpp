/*
 * Builds a PCX file in memory: EncodePcx takes the header from PcxHeader, adds the rows as coded
 * by EncodeLine, then the palette mark and the palette bytes. The caller must supply width *
 * height pixels and a palette already in file form.
 */
#include "assets/tool/pcx.h"

namespace assets {
namespace {

constexpr std::uint8_t kRunFlag = 0xC0;  // top two bits set: a run
constexpr int kDotsPerInch = 72;

void Put16(std::vector<std::uint8_t>& out, int at, int value) {
  out[at] = static_cast<std::uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

std::vector<std::uint8_t> EncodeLine(const std::uint8_t* line, int length) {
  std::vector<std::uint8_t> out;
  int i = 0;
  while (i < length) {
    const std::uint8_t value = line[i];
    int run = 1;
    while (i + run < length && line[i + run] == value && run < kPcxMaxRun) ++run;
    // The bytes 5 5 5 200 7 become C3 05, C1 C8, 07. A lone 200 needs the run form because a
    // reader would otherwise take it for a count.
    if (run == 1 && value < kRunFlag) {
      out.push_back(value);
    } else {
      // With run at most 63 the sum is at most 255, so it fits the byte and keeps the top two bits
      // set.
      out.push_back(static_cast<std::uint8_t>(kRunFlag + run));
      out.push_back(value);
    }
    i += run;
  }
  return out;
}

std::vector<std::uint8_t> PcxHeader(int width, int height) {
  std::vector<std::uint8_t> header(kPcxHeaderSize, 0);
  header[0] = 10;  // ZSoft
  header[1] = 5;   // version 3.0 and later: 256-colour palette at the end
  header[2] = 1;   // run-length encoding
  header[3] = 8;   // bits per pixel
  Put16(header, 4, 0);
  Put16(header, 6, 0);
  // The last column and row are inclusive: a width of 320 is stored as 319.
  Put16(header, 8, width - 1);
  Put16(header, 10, height - 1);
  Put16(header, 12, kDotsPerInch);
  Put16(header, 14, kDotsPerInch);
  header[65] = 1;  // planes
  Put16(header, 66, width);  // bytes per line
  Put16(header, 68, 1);      // palette info: colour
  return header;
}

std::vector<std::uint8_t> EncodePcx(int width, int height, const std::vector<std::uint8_t>& pixels,
                                    const std::vector<std::uint8_t>& palette) {
  std::vector<std::uint8_t> out = PcxHeader(width, height);
  for (int y = 0; y < height; ++y) {
    // Coding row by row keeps a run from crossing into the next row.
    const std::vector<std::uint8_t> line = EncodeLine(pixels.data() + y * width, width);
    out.insert(out.end(), line.begin(), line.end());
  }
  out.push_back(kPcxPaletteMark);
  out.insert(out.end(), palette.begin(), palette.end());
  return out;
}

}  // namespace assets

/*
 * Writes 8-bit RGB pictures through libpng. WriteFramePng gives the screen's size to
 * WriteIndexedPng, which looks up each colour index in the DAC table and hands the result to
 * WriteRgbPng, where the file is written.
 */
#include "hosts/png.h"

#include <png.h>

#include <cstdio>
#include <vector>

#include "machine/vga.h"

namespace hosts {

bool WriteRgbPng(const std::string& path, const std::uint8_t* rgb, int width, int height) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back here, so a later failing call ends in this branch too.
  // With a null `png`, `info` is null as well and the jump buffer is not touched.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * width * 3));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0;
}

bool WriteIndexedPng(const std::string& path, const std::uint8_t* pixels, int width, int height,
                     const std::uint8_t* dac) {
  const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    // 63 widens to 252 | 3 = 255, so full brightness stays full.
    for (std::size_t k = 0; k < 3; ++k) rgb[i * 3 + k] = Dac6To8(dac[pixels[i] * 3 + k]);
  }
  return WriteRgbPng(path, rgb.data(), width, height);
}

bool WriteFramePng(const std::string& path, const std::uint8_t* frame, const std::uint8_t* dac) {
  return WriteIndexedPng(path, frame, machine::kScreenWidth, machine::kScreenHeight, dac);
}

}  // namespace hosts

// mkicon: the program's icon from the palette and a picture source.
//   mkicon PALETTE_SOURCE PICTURE_SOURCE OUT_DIR HEADER SIZE...
// Writes OUT_DIR/SIZExSIZE/apps/vaskaro.png for each size (the hicolor theme's layout) and
// HEADER, a C++ header with the 64 x 64 icon for the window.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/tool/icon.h"
#include "assets/tool/sources.h"

namespace {

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WritePng(const std::string& path, const std::vector<std::uint32_t>& argb, int size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::uint32_t p = argb[static_cast<std::size_t>(y) * size + x];
      row[x * 4 + 0] = static_cast<png_byte>(p >> 16);
      row[x * 4 + 1] = static_cast<png_byte>(p >> 8);
      row[x * 4 + 2] = static_cast<png_byte>(p);
      row[x * 4 + 3] = static_cast<png_byte>(p >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

int Fail(const std::string& where, const std::string& message) {
  std::fprintf(stderr, "mkicon: %s: %s\n", where.c_str(), message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: mkicon PALETTE_SOURCE PICTURE_SOURCE OUT_DIR HEADER SIZE...\n");
    return 2;
  }
  std::string text, error;
  assets::PaletteSource palette;
  assets::PictureSource picture;
  if (!ReadText(argv[1], text)) return Fail(argv[1], "cannot be read");
  if (!assets::ParsePalette(text, palette, error)) return Fail(argv[1], error);
  if (!ReadText(argv[2], text)) return Fail(argv[2], "cannot be read");
  if (!assets::ParsePicture(text, picture, error)) return Fail(argv[2], error);
  for (int i = 5; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 8 || size > 1024) return Fail(argv[i], "not a size of 8..1024");
    const std::string dir = std::string(argv[3]) + "/" + argv[i] + "x" + argv[i] + "/apps";
    std::filesystem::create_directories(dir);
    if (!WritePng(dir + "/vaskaro.png", assets::DrawIcon(palette, picture, size), size)) {
      return Fail(dir, "cannot write vaskaro.png");
    }
  }
  constexpr int kWindowIcon = 64;
  const auto pixels = assets::DrawIcon(palette, picture, kWindowIcon);
  std::ofstream header(argv[4], std::ios::trunc);
  header << "// Made by mkicon from the apple picture: the window's icon, 0xAARRGGBB.\n#pragma once\n#include <cstdint>\n"
         << "inline constexpr int kIconSize = " << kWindowIcon << ";\ninline constexpr std::uint32_t kIconPixels[] = {";
  for (std::size_t i = 0; i < pixels.size(); ++i) header << (i % 8 == 0 ? "\n   " : "") << " 0x" << std::hex << pixels[i] << "u,";
  header << "\n};\n";
  header.close();
  return header ? 0 : Fail(argv[4], "cannot be written");
}

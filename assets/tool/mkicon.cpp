// mkicon: the program's icon from the palette and a picture source.
//   mkicon PALETTE_SOURCE PICTURE_SOURCE OUT_DIR HEADER SIZE...
// Writes OUT_DIR/SIZExSIZE/apps/vaskaro.png for each size (the hicolor theme's layout) and
// HEADER, a C++ header with the 64 x 64 icon for the window.
//   mkicon --web PALETTE_SOURCE PICTURE_SOURCE OUT_DIR
// Writes the web page's icons into OUT_DIR: icon-SIZE.png in the sizes browsers ask for and
// favicon.ico (16, 32 and 48 pixels, as PNG pictures inside).
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "assets/tool/icon.h"
#include "assets/tool/sources.h"

namespace {

// Gives the file's bytes unchanged and replaces what text held; main reads both sources through
// the same string, one after the other.
bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

constexpr int kWebSizes[] = {180, 192, 512};  // the touch icon, the manifest's two
constexpr int kFaviconSizes[] = {16, 32, 48};

// libpng calls this with each piece of output it has ready. The io pointer is the vector that
// EncodePng passed to png_set_write_fn, so the PNG grows in memory and can go to a file of its own
// or into an ICO.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// An RGBA PNG of the picture; empty on failure.
std::vector<unsigned char> EncodePng(const std::vector<std::uint32_t>& argb, int size) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // The order matters: png_jmpbuf needs a valid png, and info can be non-null only if png is.
  // libpng reports errors by jumping back to this setjmp, which then returns non-zero, so one
  // branch cleans up after failed creation and failed writing alike.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // PNG wants red, green, blue, alpha, whereas a pixel here is one number with alpha on top:
      // 0x80FF4020 becomes FF 40 20 80. The casts keep the low byte.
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
  return out;
}

bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  // An empty vector is how EncodePng signals failure; returning before the stream opens leaves an
  // existing file at path untouched.
  if (bytes.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

bool WritePng(const std::string& path, const std::vector<std::uint32_t>& argb, int size) {
  return WriteBytes(path, EncodePng(argb, size));
}

// Stores the low 16 bits, low byte first, as ICO files need. It overwrites in place, so out must
// already reach index at + 1.
void Put16(std::vector<unsigned char>& out, std::size_t at, unsigned v) {
  out[at] = static_cast<unsigned char>(v);
  out[at + 1] = static_cast<unsigned char>(v >> 8);
}
// Two 16-bit halves, low half first: 0x00012345 is stored as 45 23 01 00.
void Put32(std::vector<unsigned char>& out, std::size_t at, std::size_t v) {
  Put16(out, at, static_cast<unsigned>(v & 0xFFFF));
  Put16(out, at + 2, static_cast<unsigned>(v >> 16));
}

// An ICO file of PNG pictures: the 6-byte header, a 16-byte entry for each, then the pictures.
std::vector<unsigned char> EncodeIco(const std::vector<std::pair<int, std::vector<unsigned char>>>& pictures) {
  constexpr std::size_t kHeader = 6, kEntry = 16;
  // The header and the whole table are laid down first as zeros, so fields not set below stay 0
  // and the pictures can be appended behind.
  std::vector<unsigned char> out(kHeader + kEntry * pictures.size(), 0);
  Put16(out, 2, 1);  // an icon
  Put16(out, 4, static_cast<unsigned>(pictures.size()));
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::size_t entry = kHeader + kEntry * i;
    out[entry] = static_cast<unsigned char>(pictures[i].first);
    out[entry + 1] = static_cast<unsigned char>(pictures[i].first);
    Put16(out, entry + 4, 1);   // planes
    Put16(out, entry + 6, 32);  // bits a pixel
    Put32(out, entry + 8, pictures[i].second.size());
    // The size of out before the append is the offset at which this picture will start, so this
    // must come before the insert. With three pictures the table ends at 6 + 3 * 16 = 54, the
    // first offset; if that picture has 500 bytes, the second starts at 554.
    Put32(out, entry + 12, out.size());
    out.insert(out.end(), pictures[i].second.begin(), pictures[i].second.end());
  }
  return out;
}

int Fail(const std::string& where, const std::string& message) {
  std::fprintf(stderr, "mkicon: %s: %s\n", where.c_str(), message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The web form takes exactly four arguments. The argc tests come first in both conditions, so
  // argv[1] is not compared unless it is there.
  const bool web = argc == 5 && std::strcmp(argv[1], "--web") == 0;
  if (argc < 5 || (std::strcmp(argv[1], "--web") == 0 && !web)) {
    std::fprintf(stderr, "usage: mkicon PALETTE_SOURCE PICTURE_SOURCE OUT_DIR HEADER SIZE...\n"
                         "       mkicon --web PALETTE_SOURCE PICTURE_SOURCE OUT_DIR\n");
    return 2;
  }
  // Drops the --web word, so that argv[1] to argv[3] mean palette, picture and output directory in
  // both forms. argc keeps its old value, which the web branch does not use.
  if (web) ++argv;
  std::string text, error;
  assets::PaletteSource palette;
  assets::PictureSource picture;
  if (!ReadText(argv[1], text)) return Fail(argv[1], "cannot be read");
  if (!assets::ParsePalette(text, palette, error)) return Fail(argv[1], error);
  if (!ReadText(argv[2], text)) return Fail(argv[2], "cannot be read");
  if (!assets::ParsePicture(text, picture, error)) return Fail(argv[2], error);
  if (web) {
    const std::string dir = argv[3];
    std::filesystem::create_directories(dir);
    for (const int size : kWebSizes) {
      const std::string path = dir + "/icon-" + std::to_string(size) + ".png";
      if (!WritePng(path, assets::DrawIcon(palette, picture, size), size)) return Fail(path, "cannot be written");
    }
    // The favicon's pictures are drawn afresh at each size rather than scaled from one another,
    // and each PNG stays paired with its size for the ICO table.
    std::vector<std::pair<int, std::vector<unsigned char>>> pictures;
    for (const int size : kFaviconSizes) pictures.emplace_back(size, EncodePng(assets::DrawIcon(palette, picture, size), size));
    if (!WriteBytes(dir + "/favicon.ico", EncodeIco(pictures))) return Fail(dir + "/favicon.ico", "cannot be written");
    return 0;
  }
  // Sizes start at the fifth argument; with none given the loop is skipped and just the header is
  // written.
  for (int i = 5; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 8 || size > 1024) return Fail(argv[i], "not a size of 8..1024");
    // Size 48 goes to OUT_DIR/48x48/apps; missing parent directories are created too.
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
  // std::hex stays in force on the stream, so kIconSize has to be written before it to come out as
  // decimal 64. Eight values go on a line, so the 4096 pixels take 512 lines; a clear pixel
  // appears as 0x0u.
  for (std::size_t i = 0; i < pixels.size(); ++i) header << (i % 8 == 0 ? "\n   " : "") << " 0x" << std::hex << pixels[i] << "u,";
  header << "\n};\n";
  header.close();
  return header ? 0 : Fail(argv[4], "cannot be written");
}

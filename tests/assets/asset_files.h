// The committed data files and their sources, for the assets suite.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace assets_test {

inline const std::string kAssetsDir = VASKARO_ASSETS_DIR;

struct PictureFile {
  const char* name;    // as the game opens it
  const char* source;  // under assets/
  int width;           // the sprite size the game creates for it
  int height;
};

inline const PictureFile kPictures[] = {
    {"tolpi1.PCX", "pictures/tolpi1.txt", 36, 41},
    {"tolpi2.pcx", "pictures/tolpi2.txt", 26, 39},
    {"tolpi3.pcx", "pictures/tolpi3.txt", 30, 40},
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadAll(path);
  return {text.begin(), text.end()};
}

inline int Read16(const std::vector<std::uint8_t>& bytes, int at) { return bytes[at] | (bytes[at + 1] << 8); }

}  // namespace assets_test

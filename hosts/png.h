// PNG pictures of the frame as the DAC shows it.
#pragma once

#include <cstdint>
#include <string>

namespace hosts {

// DAC component (0..63) on the 8-bit scale.
inline std::uint8_t Dac6To8(std::uint8_t v) {
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

// Writes an RGB picture, 3 bytes a pixel, row after row; false on failure.
bool WriteRgbPng(const std::string& path, const std::uint8_t* rgb, int width, int height);

// Writes an RGB picture of `width` x `height` colour indices through the DAC table; false on
// failure.
bool WriteIndexedPng(const std::string& path, const std::uint8_t* pixels, int width, int height,
                     const std::uint8_t* dac);
// The same of the 320 x 200 frame.
bool WriteFramePng(const std::string& path, const std::uint8_t* frame, const std::uint8_t* dac);

// The same picture without libpng: deflate's stored blocks, no filtering. The browser build
// writes its pictures so.
bool WriteFramePngStored(const std::string& path, const std::uint8_t* frame, const std::uint8_t* dac);

}  // namespace hosts

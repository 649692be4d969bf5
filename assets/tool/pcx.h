// Writing 8-bit, one-plane PCX files.
#pragma once

#include <cstdint>
#include <vector>

namespace assets {

inline constexpr int kPcxHeaderSize = 128;
inline constexpr int kPcxMaxRun = 63;
inline constexpr std::uint8_t kPcxPaletteMark = 12;

// Run-length code of one scan line: runs of up to 63 as (192 + count, value); a single byte
// below 192 stands for itself, a single byte of 192 or more is written as a run of one.
std::vector<std::uint8_t> EncodeLine(const std::uint8_t* line, int length);

// The 128-byte header of a width x height picture (width even: one line of width bytes).
std::vector<std::uint8_t> PcxHeader(int width, int height);

// A whole file: header, the lines encoded one by one, then 12 and the 768-byte palette.
std::vector<std::uint8_t> EncodePcx(int width, int height, const std::vector<std::uint8_t>& pixels,
                                    const std::vector<std::uint8_t>& palette);

}  // namespace assets

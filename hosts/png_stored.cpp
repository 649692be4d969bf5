/*
 * Builds the PNG of a frame in memory without a compressor, then writes it in one go. The
 * palette's colours go into a buffer of rows, the rows into a zlib stream of stored blocks, and
 * Chunk frames that stream with its length and checksum. In an Emscripten build WriteFramePng is
 * defined here too and leads to the same code.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "hosts/png.h"
#include "machine/vga.h"

namespace hosts {
namespace {

// The table is built on the first call. Complementing before and after lets a caller pass an
// earlier result as `crc` and carry on over more bytes.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// High byte first, the order PNG uses for its numbers and zlib for the Adler-32.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the CRC covers type and data, so `start` is taken behind
// the length field.
void Chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

bool WriteFramePngStored(const std::string& path, const std::uint8_t* frame, const std::uint8_t* dac) {
  constexpr int kW = machine::kScreenWidth;
  constexpr int kH = machine::kScreenHeight;
  // The rows, each with filter type 0.
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(kH) * (kW * 3 + 1));
  for (int y = 0; y < kH; ++y) {
    raw.push_back(0);
    for (int x = 0; x < kW; ++x) {
      const std::uint8_t c = frame[y * kW + x];
      for (int k = 0; k < 3; ++k) raw.push_back(Dac6To8(dac[c * 3 + k]));
    }
  }
  // A zlib stream of stored blocks of at most 65535 bytes, then the Adler-32 of the rows.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  constexpr std::size_t kBlock = 65535;
  for (std::size_t at = 0; at < raw.size(); at += kBlock) {
    const auto len = static_cast<std::uint16_t>(std::min(kBlock, raw.size() - at));
    // The last block carries the final bit. A 320 x 200 frame has 200 * 961 = 192200 bytes of
    // rows: two full blocks and one of 61130.
    z.push_back(at + len == raw.size() ? 1 : 0);
    // The length and its complement go low byte first, unlike the numbers of Put32.
    z.push_back(static_cast<std::uint8_t>(len));
    z.push_back(static_cast<std::uint8_t>(len >> 8));
    z.push_back(static_cast<std::uint8_t>(~len));
    z.push_back(static_cast<std::uint8_t>(~len >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  Put32(header, kW);
  Put32(header, kH);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filtering, no interlace
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  // fclose stands first so that the file is closed even after a short write.
  return std::fclose(out) == 0 && written;
}

#ifdef __EMSCRIPTEN__
bool WriteFramePng(const std::string& path, const std::uint8_t* frame, const std::uint8_t* dac) {
  return WriteFramePngStored(path, frame, dac);
}
#endif

}  // namespace hosts

// Feeds arbitrary files to LoadPcx, into sprites of several sizes, and checks each result
// against a plain decoder over a bounds-checked buffer; no byte outside the pixels may change.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_dir.h"
#include "gfx13/gfx13.h"
#include "hosts/headless/host.h"
#include "machine/heap.h"

namespace {

constexpr std::uint8_t kCanary = 0xA5;

struct Size {
  std::uint16_t width, height;
};
constexpr Size kSizes[] = {{36, 41}, {26, 39}, {30, 40}, {1, 1}, {0, 0}, {7, 3}, {160, 200}};

constexpr std::size_t kMostPixels = 32000;

// The decoding rules over the data after the 128-byte header, at most 32000 bytes of it, into
// 32000 pixels; a smaller sprite gets the first of them, since decoding runs front to back.
std::vector<std::uint8_t> Reference(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(kMostPixels, kCanary);
  std::size_t pos = size > 128 ? 128 : size;
  const std::size_t end = size - pos > 32000 ? pos + 32000 : size;
  std::size_t n = 0;
  while (n < kMostPixels && pos < end) {
    const std::uint8_t b = data[pos++];
    std::size_t count = 1;
    std::uint8_t value = b;
    if (b >= 0xC0) {
      if (pos >= end) break;
      count = b - 0xC0u;
      value = data[pos++];
    }
    const std::size_t fill = count < kMostPixels - n ? count : kMostPixels - n;
    std::memset(out.data() + n, value, fill);
    n += count;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_support::EnterWorkDir(argc, argv, "pcx");
  hosts::headless::Start({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen("pic.pcx", "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  const std::vector<std::uint8_t> expected = Reference(data, size);
  const std::vector<std::uint8_t> canaries(kMostPixels, kCanary);
  const std::uint32_t heapFree = machine::HeapFreeBytes();
  for (const Size s : kSizes) {
    gfx13::Sprite* sprite = gfx13::NewSprite(s.width, s.height);
    if (sprite == nullptr) std::abort();
    const std::size_t pixels = std::size_t{s.width} * s.height;
    std::uint8_t* p = gfx13::SpritePixels(sprite);
    std::memset(p, kCanary, 2 * pixels);
    if (!gfx13::LoadPcx("PIC.PCX", sprite)) std::abort();
    if (std::memcmp(p, expected.data(), pixels) != 0) std::abort();
    // The spare half behind the pixels is never written.
    if (std::memcmp(p + pixels, canaries.data(), pixels) != 0) std::abort();
    if (sprite->width != s.width || sprite->height != s.height) std::abort();
    gfx13::FreeSprite(sprite);
  }
  if (machine::HeapFreeBytes() != heapFree) std::abort();
  return 0;
}

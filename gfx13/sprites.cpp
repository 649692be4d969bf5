/*
 * Allocates sprites, fills them from PCX files and draws them straight onto the visible screen.
 * NewSprite fixes width and height, and the rest relies on them: LoadPcx decodes exactly that many
 * pixels at most, DrawSprite steps from row to row by the width, and FreeSprite works out the
 * block's size from both. They must therefore stay unchanged while the sprite lives, and the
 * caller sets x and y before drawing.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "gfx13/gfx13.h"
#include "machine/files.h"
#include "machine/runtime.h"
#include "machine/vga.h"

namespace gfx13 {
namespace {

constexpr std::uint16_t kPcxHeaderSize = 128;
constexpr std::uint16_t kWorkBufferSize = 32000;  // at most this much encoded data is read
constexpr std::uint8_t kRunFlag = 0xC0;           // top two bits set: a run
constexpr std::uint32_t kSpritePixelWork = 6;     // a pixel's load, its test for 0 and the loop

std::uint32_t BlockSize(std::uint32_t width, std::uint32_t height) {
  return static_cast<std::uint32_t>(sizeof(Sprite)) + 2 * width * height;
}

// Decodes PCX run-length data into `count` pixels as one stream, ignoring scan lines.
void Decode(const std::uint8_t* in, std::uint16_t available, std::uint8_t* pixels, std::uint32_t count) {
  std::uint32_t n = 0;
  std::uint16_t pos = 0;
  while (n < count && pos < available) {
    const std::uint8_t b = in[pos++];
    std::uint32_t run = 1;
    std::uint8_t value = b;
    // A run byte holds its count in the low six bits: 0xC5 0x07 gives five pixels of 7. A run byte
    // with no value after it ends the decoding, and pixels not reached keep their old bytes.
    if (b >= kRunFlag) {
      if (pos >= available) break;
      run = b - kRunFlag;
      value = in[pos++];
    }
    // The last run is cut to the room left; n may still pass count, which just ends the loop.
    const std::uint32_t fill = std::min(run, count - n);
    std::memset(pixels + n, value, fill);
    n += run;
  }
}

}  // namespace

Sprite* NewSprite(std::uint16_t width, std::uint16_t height) {
  const std::uint32_t pixels = std::uint32_t{width} * height;
  // This limit also keeps size within 16 bits: 14 + 32000 = 32014.
  if (pixels > kMaxSpritePixels) return nullptr;
  void* block = GuardedAlloc(BlockSize(width, height));
  if (block == nullptr) return nullptr;
  auto* sprite = static_cast<Sprite*>(block);
  sprite->width = width;
  sprite->height = height;
  sprite->size = static_cast<std::uint16_t>(sizeof(Sprite) + pixels);
  return sprite;
}

void FreeSprite(Sprite* sprite) {
  if (sprite == nullptr) return;
  GuardedFree(sprite, BlockSize(sprite->width, sprite->height));
}

bool LoadPcx(const BoundedText& fileName, Sprite* sprite) {
  machine::RawFile file;
  if (machine::OpenRaw(file, fileName.View()) != 0) return false;
  const auto closeOrStop = [&file] {
    if (const int code = machine::CloseRaw(file); code != 0) machine::RunError(code);
  };
  // The header is read only to get past it; the picture size it holds is not looked at.
  std::uint8_t header[kPcxHeaderSize];
  std::uint16_t got = 0;
  if (machine::ReadRaw(file, header, kPcxHeaderSize, got) != 0) {
    closeOrStop();
    return false;
  }
  auto* work = static_cast<std::uint8_t*>(GuardedAlloc(kWorkBufferSize));
  if (work == nullptr) {
    closeOrStop();
    return false;
  }
  if (machine::ReadRaw(file, work, kWorkBufferSize, got) != 0) {
    GuardedFree(work, kWorkBufferSize);
    closeOrStop();
    return false;
  }
  Decode(work, got, SpritePixels(sprite), std::uint32_t{sprite->width} * sprite->height);
  GuardedFree(work, kWorkBufferSize);
  closeOrStop();
  return true;
}

void DrawSprite(Sprite* sprite) {
  sprite->lastX = sprite->x;
  sprite->lastY = sprite->y;
  const std::uint8_t* pixels = SpritePixels(sprite);
  // Only the columns and rows on the screen are drawn: nothing lands outside the frame.
  const int x = sprite->x;
  const int y = sprite->y;
  // A sprite 16 wide starts at column 5 when x is -5, and stops before column 10 when x is 310.
  const int firstColumn = std::max(0, -x);
  const int endColumn = std::min<int>(sprite->width, machine::kScreenWidth - x);
  const int firstRow = std::max(0, -y);
  const int endRow = std::min<int>(sprite->height, machine::kScreenHeight - y);
  // For a sprite off the screen these differences can be negative, which would turn into a huge
  // unsigned amount of work.
  if (endRow > firstRow && endColumn > firstColumn) {
    machine::Work(static_cast<std::uint64_t>((endRow - firstRow) * (endColumn - firstColumn)) * kSpritePixelWork);
  }
  for (int r = firstRow; r < endRow; ++r) {
    const std::uint8_t* source = pixels + r * sprite->width;
    const int rowStart = (y + r) * machine::kScreenWidth + x;
    for (int c = firstColumn; c < endColumn; ++c) {
      if (source[c] != 0) machine::VideoWrite(rowStart + c, source[c]);
    }
  }
}

}  // namespace gfx13

// The PNG writer of the browser build: the same picture as the libpng one.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "hosts/png.h"
#include "machine/vga.h"

namespace {

// The RGB rows of a 320 x 200 PNG file, read with libpng; empty on failure.
std::vector<std::uint8_t> ReadRgb(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // The version field must be set before this call, or libpng rejects the image.
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (image.width != 320 || image.height != 200 ||
      png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    // Needed when the size check fails, because the finishing read that would release libpng's
    // state has not run.
    png_image_free(&image);
    return {};
  }
  return rgb;
}

TEST(WriteFramePngStored, WritesThePicturesPixelsAsLibpngDoes) {
  std::vector<std::uint8_t> frame(machine::kFrameSize);
  std::vector<std::uint8_t> dac(768);
  for (int i = 0; i < machine::kFrameSize; ++i) frame[i] = static_cast<std::uint8_t>((i * 7 + i / 320) & 0xFF);
  // DAC components have six bits, hence the limit of 63.
  for (int i = 0; i < 768; ++i) dac[i] = static_cast<std::uint8_t>((i * 5) % 64);
  const auto dir = std::filesystem::temp_directory_path();
  const std::string stored = (dir / "vaskaro-stored-test.png").string();
  const std::string packed = (dir / "vaskaro-libpng-test.png").string();
  ASSERT_TRUE(hosts::WriteFramePngStored(stored, frame.data(), dac.data()));
  ASSERT_TRUE(hosts::WriteFramePng(packed, frame.data(), dac.data()));
  // The decoded pixels are compared, not the files, since two encodings of one picture may differ
  // in their bytes.
  const std::vector<std::uint8_t> a = ReadRgb(stored);
  const std::vector<std::uint8_t> b = ReadRgb(packed);
  ASSERT_EQ(a.size(), 320u * 200u * 3u);
  EXPECT_EQ(a, b);
  // Ties the result to the palette, which a matching pair alone would not: frame[1] is 7, so the
  // second pixel's red comes from dac[21], which is 105 % 64 = 41.
  EXPECT_EQ(a[3 * 1], hosts::Dac6To8(dac[frame[1] * 3]));
  std::filesystem::remove(stored);
  std::filesystem::remove(packed);
  // A path in a folder that does not exist must be reported as false.
  EXPECT_FALSE(hosts::WriteFramePngStored((dir / "no-such-dir" / "x.png").string(), frame.data(), dac.data()));
}

}  // namespace

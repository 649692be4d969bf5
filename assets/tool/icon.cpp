/*
 * Turns an indexed picture into a square ARGB icon. The buffer starts fully clear and the picture
 * is centred in it with a margin of about a sixteenth of the size; palette index 0 leaves the
 * buffer untouched. A picture that fits is enlarged by a whole factor, otherwise it is shrunk by
 * averaging samples. Both sides of the picture must be above zero, which ParsePicture ensures.
 */
#include "assets/tool/icon.h"

#include <algorithm>

namespace assets {

std::vector<std::uint32_t> DrawIcon(const PaletteSource& palette, const PictureSource& picture, int size) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(size) * size, 0);
  const int longest = std::max(picture.width, picture.height);
  const int room = size * 15 / 16;  // a small margin round the picture
  // A 16 x 16 picture at size 64 has room 60, so k is 3, the drawing is 48 pixels wide and x0 is
  // 8.
  if (room >= longest) {
    const int k = room / longest;
    const int x0 = (size - picture.width * k) / 2;
    const int y0 = (size - picture.height * k) / 2;
    for (int y = 0; y < picture.height * k; ++y) {
      for (int x = 0; x < picture.width * k; ++x) {
        const std::uint8_t index = picture.pixels[static_cast<std::size_t>(y / k) * picture.width + x / k];
        if (index == 0) continue;
        const Rgb& c = palette.colours[index];
        out[static_cast<std::size_t>(y0 + y) * size + x0 + x] =
            0xFF000000u | (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue;
      }
    }
    return out;
  }
  // Smaller than the picture: each icon pixel is the mean of the picture pixels it covers,
  // sampled on a fine grid; clear pixels count as clear.
  const int w = std::max(1, picture.width * room / longest);
  const int h = std::max(1, picture.height * room / longest);
  const int x0 = (size - w) / 2;
  const int y0 = (size - h) / 2;
  constexpr int kSamples = 8;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const int px = (x * kSamples + sx) * picture.width / (w * kSamples);
          const int py = (y * kSamples + sy) * picture.height / (h * kSamples);
          const std::uint8_t index = picture.pixels[static_cast<std::size_t>(py) * picture.width + px];
          if (index == 0) continue;
          const Rgb& c = palette.colours[index];
          r += c.red;
          g += c.green;
          b += c.blue;
          ++a;
        }
      }
      if (a == 0) continue;
      // The colour is averaged over the opaque samples, not over all 64, so edges fade without
      // darkening; 32 opaque samples give alpha 127.
      const unsigned alpha = a * 255 / (kSamples * kSamples);
      out[static_cast<std::size_t>(y0 + y) * size + x0 + x] =
          (alpha << 24) | ((r / a) << 16) | ((g / a) << 8) | (b / a);
    }
  }
  return out;
}

}  // namespace assets

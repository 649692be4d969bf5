#include "hosts/sdl/shot.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "hosts/png.h"
#include "machine/vga.h"

namespace hosts::sdl {

bool WriteShownPng(const std::string& path, const std::uint8_t* frame, const std::uint8_t* dac, const Layout& layout) {
  const int w = layout.dest.w, h = layout.dest.h;
  if (w <= 0 || h <= 0) return false;
  // Smooth scaling of the whole-number enlargement: each output pixel is the bilinear mean of
  // the four enlarged pixels round its centre; an enlarged pixel is a pixel of the picture.
  const int bigW = layout.width * layout.scaleX, bigH = layout.height * layout.scaleY;
  auto sample = [&](int bx, int by, int channel) {
    const int x = std::clamp(bx, 0, bigW - 1) / layout.scaleX, y = std::clamp(by, 0, bigH - 1) / layout.scaleY;
    return static_cast<double>(Dac6To8(dac[frame[y * layout.width + x] * 3 + channel]));
  };
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
  for (int oy = 0; oy < h; ++oy) {
    const double fy = (oy + 0.5) * bigH / h - 0.5;
    const int y0 = static_cast<int>(fy < 0 ? -1 : fy);
    const double ty = fy - y0;
    for (int ox = 0; ox < w; ++ox) {
      const double fx = (ox + 0.5) * bigW / w - 0.5;
      const int x0 = static_cast<int>(fx < 0 ? -1 : fx);
      const double tx = fx - x0;
      for (int c = 0; c < 3; ++c) {
        const double top = sample(x0, y0, c) * (1 - tx) + sample(x0 + 1, y0, c) * tx;
        const double bottom = sample(x0, y0 + 1, c) * (1 - tx) + sample(x0 + 1, y0 + 1, c) * tx;
        pixels[(static_cast<std::size_t>(oy) * w + ox) * 3 + c] = static_cast<std::uint8_t>(top * (1 - ty) + bottom * ty + 0.5);
      }
    }
  }
  return WriteRgbPng(path, pixels.data(), w, h);
}

}  // namespace hosts::sdl

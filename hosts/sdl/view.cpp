/*
 * Turns an output size in pixels into the place and whole-number scales of the 320 x 200 frame, by
 * arithmetic alone and without shared state. ComputeLayout either fits a smooth rectangle or picks
 * whole-number scales; PictureLayout then reworks its result for a picture of another size. The
 * other functions judge window size, present time and renderer.
 */
#include "hosts/sdl/view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "machine/vga.h"

namespace hosts::sdl {
namespace {

constexpr int kMaxWindowScale = 16;

// The fitting rectangle of aspect num:den inside w x h, centred.
Rect Fit(int w, int h, int num, int den) {
  Rect r;
  // Cross-multiplied to compare shapes without division. For 4:3 in 1920 x 1080, 5760 exceeds
  // 4320, so the height limits: 1440 x 1080 at x = 240.
  if (static_cast<long>(w) * den > static_cast<long>(h) * num) {
    r.h = h;
    r.w = h * num / den;
  } else {
    r.w = w;
    r.h = w * den / num;
  }
  r.x = (w - r.w) / 2;
  r.y = (h - r.h) / 2;
  return r;
}

// Where 5 x 6 does not fit: of all whole-number pairs that fit, the one whose picture is
// nearest 4:3 in shape, and of equal shapes the larger.
void NearestFourToThree(int outW, int outH, int& scaleX, int& scaleY) {
  const int maxX = std::max(1, outW / machine::kScreenWidth);
  const int maxY = std::max(1, outH / machine::kScreenHeight);
  double best = -1;
  for (int sx = 1; sx <= maxX; ++sx) {
    for (int sy = 1; sy <= maxY; ++sy) {
      // The logarithm makes too wide by some factor count the same as too tall by it. At 640 x 400
      // the pairs 1 x 1 and 2 x 2 both come to log 1.2, and the larger wins; the 1e-9 keeps
      // rounding from deciding such a tie.
      const double off = std::abs(std::log(static_cast<double>(machine::kScreenWidth * sx) * 3 /
                                            (static_cast<double>(machine::kScreenHeight * sy) * 4)));
      const bool larger = sx * sy > scaleX * scaleY;
      if (best < 0 || off < best - 1e-9 || (off < best + 1e-9 && larger)) {
        best = off;
        scaleX = sx;
        scaleY = sy;
      }
    }
  }
}

Rect Centred(int outW, int outH, int w, int h) { return {(outW - w) / 2, (outH - h) / 2, w, h}; }

// Pixels 5 wide and 6 tall make 320 x 200 exactly 4:3: the whole height nearest 6/5 of a width.
int FourToThreeHeight(int scaleX) { return std::max(1, (scaleX * 6 + 2) / 5); }

}  // namespace

std::uint64_t SlowPresentNs(int refreshHz) {
  constexpr std::uint64_t kLeastNs = 20'000'000;
  if (refreshHz <= 0) return kLeastNs;
  // 60 Hz gives 20,833,333 ns; from 63 Hz up the 20 ms floor decides.
  return std::max(kLeastNs, 1'250'000'000 / static_cast<std::uint64_t>(refreshHz));
}

bool IsSoftwareGlRenderer(std::string_view renderer) {
  for (const std::string_view name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (renderer.find(name) != std::string_view::npos) return true;
  }
  return false;
}

int WindowUnitH(bool aspect) { return aspect ? 240 : machine::kScreenHeight; }

int FittingWindowScale(int usableW, int usableH, bool aspect) {
  const int n = std::min(usableW / kWindowUnitW, usableH / WindowUnitH(aspect));
  return std::clamp(n, 1, kMaxWindowScale);
}

Layout ComputeLayout(int outW, int outH, bool aspect, bool pixelPerfect) {
  Layout l;
  if (outW <= 0 || outH <= 0) return l;
  if (pixelPerfect) {
    if (aspect) {
      // The widest whole-number pixel whose 4:3 height fits.
      int sx = std::max(1, outW / machine::kScreenWidth);
      while (sx > 1 && FourToThreeHeight(sx) * machine::kScreenHeight > outH) --sx;
      l.scaleX = sx;
      l.scaleY = FourToThreeHeight(sx);
      // Widths 1 to 4 round to heights 1, 2, 4 and 5, none exactly 6/5, so all fitting pairs are
      // compared instead, wider ones too.
      if (sx < 5) NearestFourToThree(outW, outH, l.scaleX, l.scaleY);
    } else {
      const int s = std::max(1, std::min(outW / machine::kScreenWidth, outH / machine::kScreenHeight));
      l.scaleX = l.scaleY = s;
    }
    l.dest = Centred(outW, outH, machine::kScreenWidth * l.scaleX, machine::kScreenHeight * l.scaleY);
    return l;
  }
  l.dest = aspect ? Fit(outW, outH, 4, 3) : Fit(outW, outH, 16, 10);
  // Rounded down, but at least 1: a dest of 1440 x 1080 gets 4 x 5, and the smooth step covers the
  // rest from 1280 x 1000.
  l.scaleX = std::max(1, l.dest.w / machine::kScreenWidth);
  l.scaleY = std::max(1, l.dest.h / machine::kScreenHeight);
  return l;
}

Layout PictureLayout(const Layout& frame, int width, int height) {
  Layout l = frame;
  l.width = width;
  l.height = height;
  // A 640 x 400 picture in 1440 x 1080 gets 2 x 2. Width and height must not be 0.
  l.scaleX = std::max(1, frame.dest.w / width);
  l.scaleY = std::max(1, frame.dest.h / height);
  return l;
}

}  // namespace hosts::sdl

/*
 * Scales a palette frame to an output of any size as if it were first enlarged by whole numbers
 * and then filtered linearly, without building the enlarged picture. SetLayout must come first: it
 * works out which source lines feed each output column and row, and the reverse spans.
 * ChangedBands finds the differing parts of two frames, OutputOf maps such a rectangle to the
 * output pixels it affects, and Draw can then redraw just that area.
 */
#include "hosts/sdl/scaler.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "machine/vga.h"

namespace hosts::sdl {
namespace {

// Per source line, the output lines whose taps use it: [from, to), empty when from >= to.
void LineSpans(const std::vector<Tap>& taps, int lines, std::vector<int>& from, std::vector<int>& to) {
  // The inverted start values make a line that no tap uses read as an empty span, and let the
  // first tap set both ends.
  from.assign(static_cast<std::size_t>(lines), INT_MAX);
  to.assign(static_cast<std::size_t>(lines), INT_MIN);
  for (int j = 0; j < static_cast<int>(taps.size()); ++j) {
    const Tap& t = taps[static_cast<std::size_t>(j)];
    for (const int line : {t.first, t.second}) {
      auto& f = from[static_cast<std::size_t>(line)];
      auto& e = to[static_cast<std::size_t>(line)];
      f = std::min(f, j);
      e = std::max(e, j + 1);
    }
  }
}

// The output span [lo, hi) of source lines [first, first + count).
void SpanOf(const std::vector<int>& from, const std::vector<int>& to, int first, int count, int& lo, int& hi) {
  lo = INT_MAX;
  hi = INT_MIN;
  // Lines outside the picture are clipped, so first may be negative and count may run past the
  // end.
  const int last = std::min(first + count, static_cast<int>(from.size()));
  for (int g = std::max(first, 0); g < last; ++g) {
    if (from[static_cast<std::size_t>(g)] >= to[static_cast<std::size_t>(g)]) continue;
    lo = std::min(lo, from[static_cast<std::size_t>(g)]);
    hi = std::max(hi, to[static_cast<std::size_t>(g)]);
  }
}

}  // namespace

std::vector<Tap> ComputeTaps(int lines, int scale, int out) {
  std::vector<Tap> taps(static_cast<std::size_t>(std::max(out, 0)));
  const std::int64_t size = static_cast<std::int64_t>(lines) * scale;
  const std::int64_t den = 2 * static_cast<std::int64_t>(out);
  for (int j = 0; j < out; ++j) {
    // The centre of output pixel j in the scaled-up picture, less half a pixel: num / den.
    const std::int64_t num = (2 * static_cast<std::int64_t>(j) + 1) * size - out;
    std::int64_t v = 0;
    std::int64_t weight = 0;
    // When the output is larger than the enlarged picture, the first centres lie before its first
    // pixel centre; they stay on pixel 0.
    if (num > 0) {
      v = num / den;
      weight = ((num - v * den) * 256 + den / 2) / den;
      // Rounding can reach a full 256, which is the next pixel unblended; the stored weight thus
      // stays within 0 to 255.
      if (weight == 256) {
        ++v;
        weight = 0;
      }
    }
    v = std::min(v, size - 1);
    const std::int64_t next = std::min(v + 1, size - 1);
    Tap& t = taps[static_cast<std::size_t>(j)];
    t.first = static_cast<int>(v / scale);
    t.second = static_cast<int>(next / scale);
    t.weight = static_cast<int>(weight);
    // Equal lines would blend a colour with itself, and weight 0 ignores the second line. Making
    // both lines equal also keeps an unused line out of the spans that LineSpans builds.
    if (t.second == t.first || t.weight == 0) {
      t.second = t.first;
      t.weight = 0;
    }
  }
  return taps;
}

std::vector<Rect> ChangedBands(const std::uint8_t* before, const std::uint8_t* after, std::size_t maxBands, int width,
                               int height) {
  std::vector<Rect> bands;
  // Starting at -2 keeps row 0 from looking adjacent to a band when there is none yet.
  int lastRow = -2;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* b = before + y * width;
    const std::uint8_t* a = after + y * width;
    // Past this test at least one pixel differs, which is what ends the two scans below.
    if (std::memcmp(a, b, static_cast<std::size_t>(width)) == 0) continue;
    int left = 0;
    while (a[left] == b[left]) ++left;
    int right = width - 1;
    while (a[right] == b[right]) --right;
    if (y == lastRow + 1) {
      // The band widens to hold both rows: columns 10 to 14 followed by 12 to 20 give x = 10, w =
      // 11.
      Rect& band = bands.back();
      const int x0 = std::min(band.x, left);
      const int x1 = std::max(band.x + band.w, right + 1);
      band = {x0, band.y, x1 - x0, band.h + 1};
    } else {
      // One band too many gives up the list for a single rectangle over the whole frame.
      if (bands.size() == maxBands) return {Rect{0, 0, width, height}};
      bands.push_back({left, y, right + 1 - left, 1});
    }
    lastRow = y;
  }
  return bands;
}

void FrameScaler::SetLayout(const Layout& layout, int outW, int outH) {
  layout_ = layout;
  outW_ = outW;
  outH_ = outH;
  columns_ = ComputeTaps(layout.width, layout.scaleX, layout.dest.w);
  rows_ = ComputeTaps(layout.height, layout.scaleY, layout.dest.h);
  LineSpans(columns_, layout.width, columnFrom_, columnTo_);
  LineSpans(rows_, layout.height, rowFrom_, rowTo_);
}

Rect FrameScaler::OutputOf(const Rect& game) const {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  SpanOf(columnFrom_, columnTo_, game.x, game.w, x0, x1);
  SpanOf(rowFrom_, rowTo_, game.y, game.h, y0, y1);
  // Spans count from the edge of the destination rectangle, so they are moved to output
  // coordinates before clipping.
  x0 = std::max(x0 + layout_.dest.x, 0);
  x1 = std::min(x1 + layout_.dest.x, outW_);
  y0 = std::max(y0 + layout_.dest.y, 0);
  y1 = std::min(y1 + layout_.dest.y, outH_);
  if (x0 >= x1 || y0 >= y1) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

void FrameScaler::ResampleRow(const std::uint8_t* frame, const std::array<std::uint32_t, 256>& colours, int row,
                              int x0, int x1, std::vector<std::uint32_t>& line) const {
  line.resize(static_cast<std::size_t>(x1 - x0));
  const std::uint8_t* src = frame + row * layout_.width;
  for (int i = x0; i < x1; ++i) {
    const Tap& t = columns_[static_cast<std::size_t>(i)];
    std::uint32_t c = colours[src[t.first]];
    // Blending follows the palette lookup, since averaging two palette indices would give an
    // unrelated colour.
    if (t.weight != 0) c = BlendPixel(c, colours[src[t.second]], t.weight);
    line[static_cast<std::size_t>(i - x0)] = c;
  }
}

void FrameScaler::Draw(const std::uint8_t* frame, const std::array<std::uint32_t, 256>& colours, const Rect& out,
                       std::uint32_t* pixels, int pitch) {
  const Rect& dest = layout_.dest;
  const int x0 = std::max({out.x, dest.x, 0}) - dest.x;
  const int x1 = std::min({out.x + out.w, dest.x + dest.w, outW_}) - dest.x;
  const int y0 = std::max({out.y, dest.y, 0}) - dest.y;
  const int y1 = std::min({out.y + out.h, dest.y + dest.h, outH_}) - dest.y;
  if (x0 >= x1 || y0 >= y1) return;
  // The cache starts empty on each call, because the frame, the colours or the column range may
  // have changed.
  int rowA = -1, rowB = -1;  // the game rows now in lineA_ and lineB_
  for (int j = y0; j < y1; ++j) {
    const Tap& t = rows_[static_cast<std::size_t>(j)];
    // Going down, the second row of one blend often becomes the first of the next; swapping the
    // buffers saves resampling it.
    if (t.first == rowB) {
      std::swap(lineA_, lineB_);
      std::swap(rowA, rowB);
    }
    if (t.first != rowA) {
      ResampleRow(frame, colours, t.first, x0, x1, lineA_);
      rowA = t.first;
    }
    // The pitch counts 32-bit pixels, not bytes, and pixels points at the output's top left
    // corner.
    std::uint32_t* target = pixels + static_cast<std::ptrdiff_t>(dest.y + j) * pitch + dest.x + x0;
    if (t.weight == 0) {
      std::memcpy(target, lineA_.data(), lineA_.size() * sizeof(std::uint32_t));
      continue;
    }
    if (t.second != rowB) {
      ResampleRow(frame, colours, t.second, x0, x1, lineB_);
      rowB = t.second;
    }
    for (std::size_t i = 0; i < lineA_.size(); ++i) target[i] = BlendPixel(lineA_[i], lineB_[i], t.weight);
  }
}

}  // namespace hosts::sdl

// A picture (the frame, or the text screen) scaled on the CPU into 32-bit pixels, for displays without a graphics processor:
// first by whole numbers with nearest-neighbour, then linearly to the destination rectangle,
// the same two steps the GPU path takes with a texture. Only the parts of the output that a
// change in the frame touches need to be drawn again.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hosts/sdl/view.h"

namespace hosts::sdl {

// One output row or column: source line `first` blended with `second`, `weight` / 256 of
// the latter (weight 0: `first` alone).
struct Tap {
  int first = 0;
  int second = 0;
  int weight = 0;
  bool operator==(const Tap&) const = default;
};

// The taps of `out` output lines showing `lines` source lines, each first repeated `scale`
// times: linear sampling at the output pixel centres, clamped at the edges.
std::vector<Tap> ComputeTaps(int lines, int scale, int out);

// Blends two 32-bit pixels of four 8-bit channels, `weight` / 256 of `b`.
inline std::uint32_t BlendPixel(std::uint32_t a, std::uint32_t b, int weight) {
  const auto w = static_cast<std::uint32_t>(weight);
  const std::uint32_t rb = ((a & 0x00FF00FFu) * (256 - w) + (b & 0x00FF00FFu) * w) >> 8;
  const std::uint32_t ag = ((a >> 8) & 0x00FF00FFu) * (256 - w) + ((b >> 8) & 0x00FF00FFu) * w;
  return (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
}

// The rows of a picture of width x height (the frame unless given) that differ between
// `before` and `after`, in bands of neighbouring changed rows, each as the picture's
// rectangle spanning its changed columns. At most `maxBands`; more changes than that give
// one rectangle of the whole picture.
std::vector<Rect> ChangedBands(const std::uint8_t* before, const std::uint8_t* after, std::size_t maxBands,
                               int width = machine::kScreenWidth, int height = machine::kScreenHeight);

class FrameScaler {
 public:
  // The picture's place in an output of outW x outH pixels (see ComputeLayout); the
  // destination may reach past the output's edges, which clip it.
  void SetLayout(const Layout& layout, int outW, int outH);
  bool SameLayout(const Layout& layout, int outW, int outH) const {
    return layout == layout_ && outW == outW_ && outH == outH_;
  }

  // The output rectangle whose pixels depend on the game rectangle `game`, clipped to the
  // output; empty if none.
  Rect OutputOf(const Rect& game) const;

  // Draws the output rectangle `out` of the picture the layout is for (its colour indices,
  // layout.width a row), where it lies inside the destination and the output, its 256
  // colours given as output pixels, into `pixels` (`pitch` pixels a row).
  void Draw(const std::uint8_t* frame, const std::array<std::uint32_t, 256>& colours, const Rect& out,
            std::uint32_t* pixels, int pitch);

 private:
  // Game row `row` resampled across output columns [x0, x1) of the destination, into `line`.
  void ResampleRow(const std::uint8_t* frame, const std::array<std::uint32_t, 256>& colours, int row, int x0,
                   int x1, std::vector<std::uint32_t>& line) const;

  Layout layout_;
  int outW_ = 0, outH_ = 0;
  std::vector<Tap> columns_, rows_;            // taps of the destination's columns and rows
  std::vector<int> columnFrom_, columnTo_;     // per game column: the destination columns using it
  std::vector<int> rowFrom_, rowTo_;           // per game row: the destination rows using it
  std::vector<std::uint32_t> lineA_, lineB_;   // resampled game rows
};

}  // namespace hosts::sdl

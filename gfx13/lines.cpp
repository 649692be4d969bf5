#include <algorithm>

#include "gfx13/gfx13.h"
#include "machine/vga.h"

namespace gfx13 {
namespace {

using PlotFn = void (*)(std::int16_t, std::int16_t, std::uint8_t);

constexpr std::uint32_t kLinePixelWork = kPixelCallWork + 8;  // the plot and the error step

// The library's line stepping: the minor coordinate moves on as soon as the exact line lies
// more than a quarter of a pixel beyond it (err starts at -major and grows by 4 * minor). This
// differs from the midpoint line, and a reversed line may differ, on purpose. 16-bit arithmetic
// throughout: exact while both spans are at most 8191.
void DrawLine(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour,
              PlotFn plot) {
  std::int16_t sx = 1;
  std::int16_t sy = 1;
  auto dx = static_cast<std::int16_t>(x2 - x1);
  auto dy = static_cast<std::int16_t>(y2 - y1);
  if (dx < 0) {
    sx = -1;
    dx = static_cast<std::int16_t>(-dx);
  }
  if (dy < 0) {
    sy = -1;
    dy = static_cast<std::int16_t>(-dy);
  }
  const bool yMajor = dy > dx;
  const std::int16_t major = yMajor ? dy : dx;
  const std::int16_t minor = yMajor ? dx : dy;
  auto err = static_cast<std::int16_t>(-major);
  std::int16_t px = x1;
  std::int16_t py = y1;
  std::int16_t count = major;
  machine::Work(static_cast<std::uint64_t>(major + 1) * kLinePixelWork);
  while (count >= 0) {
    --count;
    plot(px, py, colour);
    err = static_cast<std::int16_t>(err + 4 * minor);
    if (err > 0) {
      if (yMajor) {
        px = static_cast<std::int16_t>(px + sx);
      } else {
        py = static_cast<std::int16_t>(py + sy);
      }
      err = static_cast<std::int16_t>(err - 4 * major);
    }
    if (yMajor) {
      py = static_cast<std::int16_t>(py + sy);
    } else {
      px = static_cast<std::int16_t>(px + sx);
    }
  }
}

void DrawRect(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour,
              PlotFn plot) {
  DrawLine(x1, y1, x2, y1, colour, plot);
  DrawLine(x2, y1, x2, y2, colour, plot);
  DrawLine(x2, y2, x1, y2, colour, plot);
  DrawLine(x1, y2, x1, y1, colour, plot);
}

}  // namespace

void LineBuf(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour) {
  DrawLine(x1, y1, x2, y2, colour, PutPixelBuf);
}

void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour) {
  DrawLine(x1, y1, x2, y2, colour, PutPixel);
}

void RectBuf(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour) {
  DrawRect(x1, y1, x2, y2, colour, PutPixelBuf);
}

void Rect(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour) {
  DrawRect(x1, y1, x2, y2, colour, PutPixel);
}

void FillBox(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour) {
  // The game keeps its boxes on the screen; any other box is cut to the frame.
  const int left = std::max<int>(x1, 0);
  const int right = std::min<int>(x2, machine::kScreenWidth - 1);
  const int top = std::max<int>(y1, 0);
  const int bottom = std::min<int>(y2, machine::kScreenHeight - 1);
  if (right < left || bottom < top) return;
  for (int y = top; y <= bottom; ++y) machine::VideoFill(y * machine::kScreenWidth + left, colour, right - left + 1);
}

}  // namespace gfx13

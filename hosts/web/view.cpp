/*
 * Integer arithmetic turns a canvas size into the frame's placement; an empty canvas gives a
 * zero-sized rectangle.
 */
#include "hosts/web/view.h"

#include <algorithm>

#include "machine/vga.h"

namespace hosts::web {

CanvasLayout ComputeCanvasLayout(int canvasW, int canvasH) {
  CanvasLayout l;
  if (canvasW <= 0 || canvasH <= 0) return l;
  // 1000 x 600 is too wide (3000 > 2400): h 600, w 800, x 100, scales 2 and 3.
  if (static_cast<long>(canvasW) * 3 > static_cast<long>(canvasH) * 4) {
    l.h = canvasH;
    l.w = canvasH * 4 / 3;
  } else {
    l.w = canvasW;
    l.h = canvasW * 3 / 4;
  }
  l.x = (canvasW - l.w) / 2;
  l.y = (canvasH - l.h) / 2;
  // Below 320 x 200 the division gives 0, hence the minimum of 1.
  l.scaleX = std::max(1, l.w / machine::kScreenWidth);
  l.scaleY = std::max(1, l.h / machine::kScreenHeight);
  return l;
}

}  // namespace hosts::web

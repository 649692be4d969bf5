// Where the 320 x 200 frame goes on the page's canvas.
#pragma once

namespace hosts::web {

// The frame is first enlarged by whole numbers (scaleX, scaleY) with sharp pixels, then
// smoothly to the rectangle x, y, w, h: the largest 4:3 picture that fits the canvas,
// centred. The rest of the canvas is the letterbox.
struct CanvasLayout {
  int scaleX = 1;
  int scaleY = 1;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const CanvasLayout&) const = default;
};

CanvasLayout ComputeCanvasLayout(int canvasW, int canvasH);

}  // namespace hosts::web

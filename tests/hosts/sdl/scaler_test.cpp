// The CPU's scaling of the frame to the window: the taps, the blend, the changed bands, and
// redrawing only what a change touches.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/sdl/scaler.h"
#include "hosts/sdl/view.h"
#include "machine/vga.h"

namespace hosts::sdl {
namespace {

struct TapCase {
  int lines, scale, out;
  int index;
  Tap expected;
};

TEST(ComputeTaps, SamplesThePixelCentresOfTheScaledUpPicture) {
  const TapCase cases[] = {
      // 320 x 4 shown in 1280: every output column is one source column.
      {320, 4, 1280, 0, {0, 0, 0}},
      {320, 4, 1280, 7, {1, 1, 0}},
      {320, 4, 1280, 1279, {319, 319, 0}},
      // 200 x 4 stretched to 960 (4:3): rows inside a block of four are plain, the row on a
      // block's edge blends: output row 4 samples scaled row 3.25.
      {200, 4, 960, 0, {0, 0, 0}},
      {200, 4, 960, 1, {0, 0, 0}},
      {200, 4, 960, 4, {0, 1, 64}},
      {200, 4, 960, 959, {199, 199, 0}},
      // 200 rows stretched to 240: output row 1 samples row 0.75; the last clamps.
      {200, 1, 240, 1, {0, 1, 192}},
      {200, 1, 240, 239, {199, 199, 0}},
      // Halved: every output pixel is the even and odd source pixel in equal parts.
      {320, 1, 160, 0, {0, 1, 128}},
      {320, 1, 160, 159, {318, 319, 128}},
  };
  for (const TapCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + "x" + std::to_string(c.scale) + " in " + std::to_string(c.out) + " [" +
                 std::to_string(c.index) + "]");
    const std::vector<hosts::sdl::Tap> taps = hosts::sdl::ComputeTaps(c.lines, c.scale, c.out);
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.out));
    EXPECT_EQ(taps[static_cast<std::size_t>(c.index)], c.expected);
  }
}

TEST(BlendPixel, MixesEachChannelOnItsOwn) {
  EXPECT_EQ(hosts::sdl::BlendPixel(0x11223344u, 0xFFFFFFFFu, 0), 0x11223344u);
  EXPECT_EQ(hosts::sdl::BlendPixel(0x00000000u, 0xFFFFFFFFu, 128), 0x7F7F7F7Fu);
  EXPECT_EQ(hosts::sdl::BlendPixel(0xFF000000u, 0x000000FFu, 64), 0xBF00003Fu);
  EXPECT_EQ(hosts::sdl::BlendPixel(0x80402010u, 0x80402010u, 200), 0x80402010u);
}

using Frame = std::vector<std::uint8_t>;

Frame BlankFrame() { return Frame(machine::kFrameSize, 0); }

void Set(Frame& f, int x, int y, std::uint8_t c) { f[static_cast<std::size_t>(y * machine::kScreenWidth + x)] = c; }

TEST(ChangedBands, GroupsNeighbouringChangedRows) {
  const Frame before = BlankFrame();
  EXPECT_TRUE(hosts::sdl::ChangedBands(before.data(), before.data(), 8).empty());

  Frame after = before;
  Set(after, 10, 5, 1);
  Set(after, 12, 6, 1);   // the row below: the same band, columns 10..12
  Set(after, 300, 100, 2);
  Set(after, 0, 199, 3);  // the frame's corner
  const std::vector<hosts::sdl::Rect> bands = hosts::sdl::ChangedBands(before.data(), after.data(), 8);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0], (hosts::sdl::Rect{10, 5, 3, 2}));
  EXPECT_EQ(bands[1], (hosts::sdl::Rect{300, 100, 1, 1}));
  EXPECT_EQ(bands[2], (hosts::sdl::Rect{0, 199, 1, 1}));

  // More bands than allowed: the whole frame.
  const std::vector<hosts::sdl::Rect> many = hosts::sdl::ChangedBands(before.data(), after.data(), 2);
  ASSERT_EQ(many.size(), 1u);
  EXPECT_EQ(many[0], (hosts::sdl::Rect{0, 0, machine::kScreenWidth, machine::kScreenHeight}));
}

std::array<std::uint32_t, 256> Colours() {
  std::array<std::uint32_t, 256> c{};
  for (std::uint32_t i = 0; i < 256; ++i) c[i] = 0xFF000000u | (i << 16) | ((255 - i) << 8) | (i * 7 % 256);
  return c;
}

struct Output {
  int w, h;
  std::vector<std::uint32_t> pixels;
  Output(int width, int height) : w(width), h(height), pixels(static_cast<std::size_t>(width * height), 0xDEADBEEFu) {}
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * w + x)]; }
};

TEST(FrameScaler, WholeNumberScaleRepeatsEachPixel) {
  Frame f = BlankFrame();
  Set(f, 0, 0, 5);
  Set(f, 319, 199, 9);
  Set(f, 100, 50, 200);
  const auto colours = Colours();
  Output out(1280, 800);
  hosts::sdl::FrameScaler scaler;
  const Layout layout = ComputeLayout(out.w, out.h, false, false);
  scaler.SetLayout(layout, out.w, out.h);
  scaler.Draw(f.data(), colours, layout.dest, out.pixels.data(), out.w);
  for (int y = 0; y < out.h; ++y) {
    for (int x = 0; x < out.w; ++x) {
      ASSERT_EQ(out.At(x, y), colours[f[static_cast<std::size_t>(y / 4 * machine::kScreenWidth + x / 4)]]) << x << "," << y;
    }
  }
}

// Draws frame `a` whole, then only the output of what changed towards `b`: the result must
// be `b` drawn whole. Pixels outside the destination are left alone.
void ExpectRedrawOfChangesEqualsWholeDraw(int w, int h, bool aspect, bool pixelPerfect) {
  SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (pixelPerfect ? " pixel-perfect" : ""));
  const auto colours = Colours();
  Frame a = BlankFrame();
  for (int i = 0; i < machine::kFrameSize; ++i) a[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 31 % 251);
  Frame b = a;
  // A worm's step, a picture's edge, a pixel near the right edge and both frame corners.
  Set(b, 101, 100, 95);
  Set(b, 60, 100, 0);
  for (int y = 40; y < 50; ++y) Set(b, 200, y, 230);
  Set(b, 0, 0, 17);
  Set(b, 300, 80, 40);
  Set(b, 319, 199, 18);

  const Layout layout = ComputeLayout(w, h, aspect, pixelPerfect);
  hosts::sdl::FrameScaler scaler;
  scaler.SetLayout(layout, w, h);
  Output partial(w, h), whole(w, h);
  scaler.Draw(a.data(), colours, layout.dest, partial.pixels.data(), w);
  const std::vector<hosts::sdl::Rect> bands = hosts::sdl::ChangedBands(a.data(), b.data(), 32);
  ASSERT_EQ(bands.size(), 5u);
  for (const Rect& band : bands) {
    const Rect o = scaler.OutputOf(band);
    EXPECT_GE(o.x, 0);
    EXPECT_GE(o.y, 0);
    EXPECT_LE(o.x + o.w, w);
    EXPECT_LE(o.y + o.h, h);
    scaler.Draw(b.data(), colours, o, partial.pixels.data(), w);
  }
  scaler.Draw(b.data(), colours, layout.dest, whole.pixels.data(), w);
  EXPECT_EQ(partial.pixels, whole.pixels);
}

TEST(FrameScaler, RedrawingTheChangesGivesTheWholePicture) {
  ExpectRedrawOfChangesEqualsWholeDraw(1280, 960, true, false);  // 4 x 4, then rows by 1.2
  ExpectRedrawOfChangesEqualsWholeDraw(320, 240, true, false);   // 1 x 1, then rows by 1.2
  ExpectRedrawOfChangesEqualsWholeDraw(1000, 700, true, false);  // both ways smooth, letterboxed
  ExpectRedrawOfChangesEqualsWholeDraw(200, 150, true, false);   // smaller than the frame
  ExpectRedrawOfChangesEqualsWholeDraw(200, 100, true, true);    // larger than the window: clipped
}

// The text screen's 640 x 400 pixels in the frame's place: whole-number scales of their own,
// and a redraw of a changed cell equal to a whole draw.
TEST(FrameScaler, ScalesThe640By400TextPictureInTheFramesPlace) {
  constexpr int kW = 640, kH = 400;
  const auto colours = Colours();
  Frame a(kW * kH);
  for (int i = 0; i < kW * kH; ++i) a[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 % 16);
  Frame b = a;
  for (int line = 0; line < 16; ++line) b[static_cast<std::size_t>((384 + line) * kW + 639)] = 15;  // the last cell's edge
  b[0] = 9;
  struct Case {
    int w, h;
    bool aspect;
    int scaleX, scaleY;
  } const cases[] = {{1280, 800, false, 2, 2}, {1280, 960, true, 2, 2}, {1000, 700, true, 1, 1}, {320, 240, true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Layout frame = ComputeLayout(c.w, c.h, c.aspect, false);
    const Layout layout = PictureLayout(frame, kW, kH);
    EXPECT_EQ(layout.dest, frame.dest);
    EXPECT_EQ(layout.scaleX, c.scaleX);
    EXPECT_EQ(layout.scaleY, c.scaleY);
    hosts::sdl::FrameScaler scaler;
    scaler.SetLayout(layout, c.w, c.h);
    Output partial(c.w, c.h), whole(c.w, c.h);
    scaler.Draw(a.data(), colours, layout.dest, partial.pixels.data(), c.w);
    if (!c.aspect) {
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) ASSERT_EQ(partial.At(x, y), colours[a[static_cast<std::size_t>(y / 2 * kW + x / 2)]]);
      }
    }
    const std::vector<Rect> bands = ChangedBands(a.data(), b.data(), 32, kW, kH);
    ASSERT_EQ(bands, (std::vector<Rect>{{0, 0, 1, 1}, {639, 384, 1, 16}}));
    for (const Rect& band : bands) scaler.Draw(b.data(), colours, scaler.OutputOf(band), partial.pixels.data(), c.w);
    scaler.Draw(b.data(), colours, layout.dest, whole.pixels.data(), c.w);
    EXPECT_EQ(partial.pixels, whole.pixels);
  }
}

TEST(FrameScaler, SmoothRowsLieBetweenTheirTwoSourceRows) {
  Frame f = BlankFrame();
  for (int i = machine::kScreenWidth; i < machine::kFrameSize; ++i) f[static_cast<std::size_t>(i)] = 255;  // row 0 black, the rest white
  std::array<std::uint32_t, 256> colours{};
  colours[255] = 0xFFFFFFFFu;
  Output out(320, 240);
  hosts::sdl::FrameScaler scaler;
  const Layout layout = ComputeLayout(out.w, out.h, true, false);
  scaler.SetLayout(layout, out.w, out.h);
  scaler.Draw(f.data(), colours, layout.dest, out.pixels.data(), out.w);
  EXPECT_EQ(out.At(5, 0), 0u);
  EXPECT_EQ(out.At(5, 1), hosts::sdl::BlendPixel(0, 0xFFFFFFFFu, 192));  // row 0.75
  EXPECT_EQ(out.At(5, 2), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace hosts::sdl

// The CPU's scaling of the frame to the window: a whole picture at common window sizes, and
// the redraw of one worm step (head, tail and the rows beside them).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "hosts/sdl/scaler.h"
#include "hosts/sdl/view.h"
#include "machine/vga.h"

namespace {

using hosts::sdl::FrameScaler;
using machine::kFrameSize;
using machine::kScreenWidth;

struct Fixture {
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(kFrameSize);
  std::array<std::uint32_t, 256> colours{};
  std::vector<std::uint32_t> pixels;
  FrameScaler scaler;
  hosts::sdl::Layout layout;
  int w, h;

  Fixture(int width, int height) : w(width), h(height) {
    for (int i = 0; i < kFrameSize; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 31 % 251);
    for (std::uint32_t i = 0; i < 256; ++i) colours[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
    pixels.resize(static_cast<std::size_t>(w * h));
    layout = hosts::sdl::ComputeLayout(w, h, true, false);
    scaler.SetLayout(layout, w, h);
  }
};

void BM_WholePicture(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    f.scaler.Draw(f.frame.data(), f.colours, f.layout.dest, f.pixels.data(), f.w);
    benchmark::DoNotOptimize(f.pixels.data());
  }
}
BENCHMARK(BM_WholePicture)->Args({320, 240})->Args({1280, 960})->Args({1920, 1080});

void BM_WormStep(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<std::uint8_t> next = f.frame;
  next[100 * kScreenWidth + 101] = 95;  // the head's new cell
  next[100 * kScreenWidth + 50] = 0;    // the cell the tail left
  for (auto _ : state) {
    for (const hosts::sdl::Rect& band : hosts::sdl::ChangedBands(f.frame.data(), next.data(), 32)) {
      f.scaler.Draw(next.data(), f.colours, f.scaler.OutputOf(band), f.pixels.data(), f.w);
    }
    benchmark::DoNotOptimize(f.pixels.data());
  }
}
BENCHMARK(BM_WormStep)->Args({320, 240})->Args({1280, 960});

}  // namespace

BENCHMARK_MAIN();

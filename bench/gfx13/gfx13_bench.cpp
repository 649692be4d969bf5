// Time per call of the library's drawing operations on the headless machine.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gfx13/gfx13.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace {

// A fresh machine in mode 13h for one benchmark; the screen is left as the last call drew it.
class Screen {
 public:
  Screen() {
    gfx13::StartUp();
    if (!gfx13::InitScreen()) std::abort();
  }
  ~Screen() { gfx13::CloseScreen(); }

 private:
  testing_support::TestMachine machine_;
};

void BM_DrawText9(benchmark::State& state) {
  Screen screen;
  const gfx13::BoundedText text("PELAA !!!");
  for (auto _ : state) {
    gfx13::DrawText(text, 120, 90, 255);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawText9);

void BM_DrawSprite36x41(benchmark::State& state) {
  Screen screen;
  gfx13::Sprite* sprite = gfx13::NewSprite(36, 41);
  std::uint8_t* p = gfx13::SpritePixels(sprite);
  for (int i = 0; i < 36 * 41; ++i) p[i] = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : i);  // a fifth transparent
  sprite->x = 142;
  sprite->y = 80;
  for (auto _ : state) {
    gfx13::DrawSprite(sprite);
    benchmark::ClobberMemory();
  }
  gfx13::FreeSprite(sprite);
}
BENCHMARK(BM_DrawSprite36x41);

void BM_FillBoxMenu(benchmark::State& state) {
  Screen screen;
  for (auto _ : state) {
    gfx13::FillBox(119, 69, 197, 97, 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FillBoxMenu);

void BM_FlipCopy(benchmark::State& state) {
  Screen screen;
  gfx13::SetWaitRetrace(false);
  for (std::int16_t y = 0; y < 200; ++y) {
    for (std::int16_t x = 0; x < 320; ++x) gfx13::PutPixelBuf(x, y, static_cast<std::uint8_t>(x ^ y));
  }
  for (auto _ : state) {
    gfx13::Flip();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * machine::kFrameSize);
}
BENCHMARK(BM_FlipCopy);

}  // namespace

BENCHMARK_MAIN();

// Feeds arbitrary files to LoadPalette and checks the palette against the scaling rule.
#include <cstdio>
#include <cstdlib>

#include "fuzz_dir.h"
#include "gfx13/gfx13.h"
#include "hosts/headless/host.h"

// Each input is written as the palette file in the work folder, loaded over a palette already
// filled with a known pattern, checked entry by entry and then set.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_support::EnterWorkDir(argc, argv, "pal");
  hosts::headless::Start({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen("game.pal", "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  gfx13::Palette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 31);
  if (!gfx13::LoadPalette("GAME.PAL", palette)) std::abort();
  for (std::size_t i = 0; i < palette.size(); ++i) {
    // Entries past the end of a short file keep their earlier value but are still divided by four:
    // with empty input, entry 10 starts as 310 mod 256 = 54 and must end as 13.
    const std::uint8_t source = i < size ? data[i] : static_cast<std::uint8_t>(i * 31);
    if (palette[i] != source / 4) std::abort();
  }
  gfx13::SetPalette(palette);
  return 0;
}

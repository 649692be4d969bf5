/*
 * Sets the colours of the VGA DAC through its ports and fades them in steps paced by the retrace.
 * Both fades run through Fade, which reads every entry back from the DAC, so a fade starts from
 * whatever colours are set at that moment. LoadPalette only fills the caller's array; nothing
 * changes on the screen until that array goes to SetPalette or a fade.
 */
#include "gfx13/gfx13.h"
#include "machine/files.h"
#include "machine/runtime.h"
#include "machine/vga.h"

namespace gfx13 {
namespace {

constexpr int kFadeSteps = 64;  // components are 0..63, so 64 steps reach any target

enum class Direction { Up, Down };

// A component stops at its goal: rising from 10 to 12 takes two steps, and the other 62 write it
// back unchanged. One that lies on the far side of its goal for this direction is left alone.
void Fade(const Palette& target, Direction direction) {
  for (int step = 0; step < kFadeSteps; ++step) {
    AwaitTwoRetraces();
    for (int i = 0; i < 256; ++i) {
      // After one index write the data port gives red, green and blue in turn; writing back needs
      // the index set again.
      machine::OutPort(machine::kDacReadIndexPort, static_cast<std::uint8_t>(i));
      std::uint8_t rgb[3];
      for (auto& c : rgb) c = machine::InPort(machine::kDacDataPort);
      for (int k = 0; k < 3; ++k) {
        const std::uint8_t goal = target[i * 3 + k];
        if (direction == Direction::Up && rgb[k] < goal) ++rgb[k];
        if (direction == Direction::Down && rgb[k] > goal) --rgb[k];
      }
      machine::OutPort(machine::kDacWriteIndexPort, static_cast<std::uint8_t>(i));
      for (auto c : rgb) machine::OutPort(machine::kDacDataPort, c);
    }
  }
}

}  // namespace

void SetColor(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  machine::OutPort(machine::kDacWriteIndexPort, index);
  machine::OutPort(machine::kDacDataPort, red);
  machine::OutPort(machine::kDacDataPort, green);
  machine::OutPort(machine::kDacDataPort, blue);
}

void SetPalette(const Palette& palette) {
  for (int i = 0; i < 256; ++i) {
    SetColor(static_cast<std::uint8_t>(i), palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]);
  }
}

bool LoadPalette(const BoundedText& fileName, Palette& palette) {
  machine::RawFile file;
  if (machine::OpenRaw(file, fileName.View()) != 0) return false;
  const auto closeOrStop = [&file] {
    if (const int code = machine::CloseRaw(file); code != 0) machine::RunError(code);
  };
  std::uint16_t got = 0;
  if (machine::ReadRaw(file, palette.data(), static_cast<std::uint16_t>(palette.size()), got) != 0) {
    closeOrStop();
    return false;
  }
  // All 768 bytes are scaled, also those a short file did not supply.
  for (auto& component : palette) component = static_cast<std::uint8_t>(component / 4);
  closeOrStop();
  return true;
}

void FadeIn(const Palette& target) { Fade(target, Direction::Up); }

void FadeOut(const Palette& target) { Fade(target, Direction::Down); }

}  // namespace gfx13

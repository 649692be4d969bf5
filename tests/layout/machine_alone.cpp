// The machine on its own: reset it, write a pixel, read the tick count. Linked with no host.
#include <cstdio>

#include "machine/bios.h"
#include "machine/machine.h"
#include "machine/vga.h"

int main() {
  machine::ResetMachine({});
  machine::SetVideoMode(machine::kMode13h);
  machine::Frame()[0] = 15;
  const std::uint32_t ticks = machine::ReadBiosDword(machine::kTickCountOffset);
  std::printf("frame[0]=%d ticks=%u\n", machine::Frame()[0], ticks);
  return machine::Frame()[0] == 15 && ticks > 0 ? 0 : 1;
}

#include "platform/bios.h"

#include <array>

namespace platform {
namespace {
std::array<std::uint8_t, 256 * 8> table{};  // glyphs still to be drawn
}
const std::uint8_t* RomFont() { return table.data(); }
}  // namespace platform

#include <array>

#include "gfx13/gfx13.h"

namespace gfx13 {
namespace {
std::array<std::uint8_t, 2 * kFontGlyphs * 8> tables{};  // glyphs still to be drawn
}
const std::uint8_t* LibraryFonts() { return tables.data(); }
}  // namespace gfx13

// The program's icon: the apple picture on a clear square, at any size.
#pragma once

#include <cstdint>
#include <vector>

#include "assets/tool/sources.h"

namespace assets {

// A size x size picture, 0xAARRGGBB row by row: the picture centred, enlarged by whole
// numbers with sharp pixels where it fits that way, else averaged down; colour 0 is clear.
std::vector<std::uint32_t> DrawIcon(const PaletteSource& palette, const PictureSource& picture, int size);

}  // namespace assets

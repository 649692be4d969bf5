// F12's second picture: the frame as the window shows it, at the size of the picture there.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/sdl/view.h"

namespace hosts::sdl {

// A picture (layout.width x layout.height colour indices, the frame or the text screen)
// through the DAC (0..63) as `layout` shows it: enlarged by whole numbers with sharp pixels,
// then smoothly to layout.dest's size; written as an RGB PNG.
bool WriteShownPng(const std::string& path, const std::uint8_t* frame, const std::uint8_t* dac, const Layout& layout);

}  // namespace hosts::sdl

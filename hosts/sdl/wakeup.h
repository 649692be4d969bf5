// Timely wake-ups for the SDL2 host, which wakes at every refresh (70 times a second) to run
// the machine up to it and for every key.
#pragma once

namespace hosts::sdl {

// Asks the scheduler for short time slices for the calling thread, so that its wake-ups
// preempt busy processes at once instead of waiting out their slices (Linux 6.12 and later;
// elsewhere, or when refused, nothing changes). The thread's share of the processor stays
// the same. True when granted.
bool RequestShortSlices();

}  // namespace hosts::sdl

// Timely wake-ups for the SDL2 host, which sleeps about 800 times a second to keep machine
// time on the wall clock.
#pragma once

namespace hosts::sdl {

// Asks the scheduler for short time slices for the calling thread, so that its wake-ups
// preempt busy processes at once instead of waiting out their slices (Linux 6.12 and later;
// elsewhere, or when refused, nothing changes). The thread's share of the processor stays
// the same. True when granted.
bool RequestShortSlices();

}  // namespace hosts::sdl

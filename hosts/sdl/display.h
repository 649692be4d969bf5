// The window system's connection: its loss is noted instead of ending the program at once, its
// protocol errors are reported and the program goes on, and the host sleeps on it.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <string>

struct SDL_Window;
struct SDL_Rect;

namespace hosts::sdl {

// Watches the connection that the window lives on (an X server; other window systems end
// their windows with an event): a lost connection is noted, and a protocol error is reported
// on standard error and the program goes on, except that an error about the window itself
// means it is gone (WindowGone()).
void WatchDisplay(SDL_Window* window);
// True once the connection is lost; from then on nothing may be sent to the display.
bool DisplayLost();
// True once the X server has said that the window no longer exists.
bool WindowGone();

// Where the host's work with the display goes on when the connection breaks inside it.
void SetDisplayLanding(sigjmp_buf* landing);
// Runs one piece of the host's work with the display (it must hold nothing that needs a
// destructor). When the connection breaks during it, Xlib would end the program at once; the
// work is left where it stands instead and DisplayLost() is true. Not nested.
template <typename Work>
void WithDisplay(Work&& work) {
  if (DisplayLost()) return;
  sigjmp_buf landing;
  if (sigsetjmp(landing, 0) == 0) {
    SetDisplayLanding(&landing);
    work();
  }
  SetDisplayLanding(nullptr);
}

// The descriptor on which the window's events arrive, or -1 when the window system gives none
// (then the host asks SDL to wait). Valid while the window is watched.
int DisplayFd();
// Whether events have reached the host's side of the connection already, so that its
// descriptor would not wake a sleep for them. Inside WithDisplay.
bool DisplayHasQueuedEvents();

// Sends the parts `rects` of the window's pixels (w x h, 4 bytes each, `pitch` bytes a row, in
// the window's own format) to the X server without waiting for it: SDL's own update waits for
// an answer after every picture, a round trip the host would pay for each present. False
// where the window is not on an X server (nothing is sent). Inside WithDisplay.
bool SendWindowPixels(void* pixels, int w, int h, int pitch, const SDL_Rect* rects, int count);

// Whether the X server of $DISPLAY renders directly on a graphics processor (it offers DRI3 or
// DRI2), asked without any OpenGL: a server without (Xvfb, most virtual machines) leaves
// OpenGL to a rasteriser on the CPU.
bool XServerHasGpu();

// Why no window could be opened, naming the display that was asked for.
std::string NoDisplayReason();

}  // namespace hosts::sdl

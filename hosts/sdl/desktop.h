// The SDL2 host's place on the desktop: settings from the file and the environment, the
// remembered window, the title, the icon, fullscreen without a window manager, quiet SDL and
// the focus pause's dimmed picture.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "hosts/sdl/settings.h"

namespace hosts::sdl::desktop {

// The settings the command line gave (--scale 2), which win over every other source.
void UseCommandLine(const CommandLineSettings& settings);
// Reads the settings file (writing it, all commented out, when there is nothing there), the
// environment and the command line. Each warning is one line on standard error.
ViewSettings LoadHostSettings();
// Whether the user chose the window size or fullscreen, rather than leaving it to the host
// (or to the remembered window).
bool ScaleChosen();
bool FullscreenChosen();

// Prints the settings part of `vaskaro --help` and their current values.
void PrintSettingsHelp();
// Prints the current value of the setting `key` (one line; empty when it has none), for the
// launcher; false for a key that is no setting.
bool PrintSetting(const std::string& key);

// Keeps SDL's own messages (its log and what libraries print while the display starts) off
// the terminal unless `debug`.
void QuietSdl(bool debug);
int InitVideo(bool debug);

// Where the window opens: the remembered place and size on the same display, or centred at
// `w` x `h` on `display`; sets `fullscreen` when it was left fullscreen.
SDL_Rect OpeningPlace(int display, int w, int h, bool& fullscreen);
// Moves the shown window to `place` (unless centred) and moves and shrinks it so that it and
// the frame round it fit the usable area of its display; a window the host sized itself
// keeps a whole multiple of `unitW` x `unitH`.
void FitToDisplay(SDL_Window* window, const SDL_Rect& place, bool hostSized, int unitW, int unitH);
// Remembers the window (its windowed place `windowed` when fullscreen) for the next start.
void RememberWindow(SDL_Window* window, const SDL_Rect& windowed, bool fullscreen);

// Desktop fullscreen; without a window manager (X11), the host sizes the window to the
// display itself. False when it could not.
bool EnterFullscreen(SDL_Window* window, SDL_Rect& windowed);
void LeaveFullscreen(SDL_Window* window, const SDL_Rect& windowed);

// The title: "Vaskaro", or with a note for kNoteMs, or "paused".
inline constexpr Uint32 kNoteMs = 2000;
void SetPaused(SDL_Window* window, bool paused);
void ShowNote(SDL_Window* window, const std::string& note);
void TickTitle(SDL_Window* window);
// The frame-time overlay after the title; empty for none.
void SetOverlay(SDL_Window* window, const std::string& text);

// The window icon, drawn from the game's apple picture.
void SetIcon(SDL_Window* window);

// The DAC at a fraction of its brightness, for the paused picture.
const std::uint8_t* DimmedDac(const std::uint8_t* dac);

// A host message on standard error; the console then keeps the terminal as it is.
void Message(const std::string& text);
// The host wrote on standard error itself: the console keeps the terminal as it is.
void NoteOtherOutput();

}  // namespace hosts::sdl::desktop

// The window host as a module: what a program that loads it finds in it.
#include "hosts/sdl/desktop.h"
#include "hosts/sdl/host.h"

extern "C" const hosts::sdl::WindowHost* vaskaro_window_host() {
  static const hosts::sdl::WindowHost host{hosts::sdl::desktop::UseCommandLine, hosts::sdl::Start,
                                           hosts::sdl::StartPlaybackFromEnvironment, hosts::sdl::PlaybackScreen,
                                           hosts::sdl::desktop::PrintSettingsHelp,
                                           hosts::sdl::desktop::PrintSetting};
  return &host;
}

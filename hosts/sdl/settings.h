// The SDL2 host's settings: a settings file, the environment over it, and the window as it
// was left. Nothing here needs SDL.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/sdl/view.h"

namespace hosts::sdl {

// Looks up an environment variable: std::getenv, or a table in tests.
using Environment = std::function<const char*(const char*)>;
Environment ProcessEnvironment();

// One setting: its key in the settings file, its environment variable, what it takes and
// what it does.
struct SettingInfo {
  std::string_view key;
  std::string_view variable;
  std::string_view values;
  std::string_view meaning;
};
const std::vector<SettingInfo>& SettingTable();

// Where each setting's value came from, by the index in SettingTable().
enum class Origin { kDefault, kFile, kEnvironment };

struct LoadedSettings {
  ViewSettings view;
  std::vector<Origin> origins;
};

// The settings from the text of a settings file (named `fileName` in warnings), then from the
// environment, which overrides the file. A line or value that cannot be used gives one line
// in `warnings` and is ignored.
LoadedSettings LoadSettings(std::string_view fileText, std::string_view fileName, const Environment& env,
                            std::string& warnings);

// The current value of setting `index` as the settings file writes it.
std::string SettingValue(const ViewSettings& settings, std::size_t index);

// The settings file of a first start: every setting explained and commented out.
std::string SettingsFileTemplate();

// $XDG_CONFIG_HOME/vaskaro/vaskaro.conf (or ~/.config/...), and the remembered window in
// $XDG_STATE_HOME/vaskaro/window (or ~/.local/state/...). Empty when no base can be found.
std::string SettingsFilePath(const Environment& env);
std::string WindowStatePath(const Environment& env);

// The settings part of `vaskaro --help`: each setting with its variable, key and current
// value, and where the files are.
std::string SettingsHelp(const LoadedSettings& settings, std::string_view settingsPath, std::string_view statePath);

// The window as it was left: the display it was on (its index and bounds), its place and
// size without the frame, and whether it was fullscreen.
struct WindowState {
  int display = 0;
  Rect displayBounds;
  Rect window;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};
std::string FormatWindowState(const WindowState& state);
bool ParseWindowState(std::string_view text, WindowState& state);

// The frame a window manager puts round a window.
struct Borders {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
};

// A window of `window` (place and size without the frame) moved and shrunk, keeping its
// shape when it must shrink, so that it and its frame lie within `usable`.
Rect FitWindowInto(const Rect& window, const Borders& borders, const Rect& usable);

}  // namespace hosts::sdl

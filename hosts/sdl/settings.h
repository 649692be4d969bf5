// The SDL2 host's settings: a settings file, the environment over it, and the window as it
// was left. Nothing here needs SDL.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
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

// Where each setting's value came from, by the index in SettingTable(). Later layers win:
// the command line over the environment over the settings file over the default.
enum class Origin { kDefault, kFile, kEnvironment, kCommandLine };

// Settings given on the command line (--scale 2): each a key of SettingTable() and a value.
using CommandLineSettings = std::vector<std::pair<std::string, std::string>>;

struct LoadedSettings {
  ViewSettings view;
  std::vector<Origin> origins;
};

// The settings from the text of a settings file (named `fileName` in warnings), then from the
// environment, then from the command line, each over the one before. A line or value that
// cannot be used gives one line in `warnings` and is ignored. In the file, a '#' at the start
// of a line or after a blank starts a comment.
LoadedSettings LoadSettings(std::string_view fileText, std::string_view fileName, const Environment& env,
                            std::string& warnings, const CommandLineSettings& commandLine = {});

// Whether `value` is one of the values of the setting `key`; if not, why not.
bool CheckSettingValue(std::string_view key, std::string_view value, std::string& why);

// The current value of setting `index` as the settings file writes it.
std::string SettingValue(const ViewSettings& settings, std::size_t index);

// The settings file of a first start: every setting explained and commented out.
std::string SettingsFileTemplate();

// Reads one of the host's own files as the score file is read: a regular file or nothing,
// opened without blocking (a FIFO never hangs), at most `limit` bytes. Nothing there is no
// problem. Anything else gives `problem`, one text naming the file ("PATH is a directory"),
// and no text.
enum class FileRead { kMissing, kRead, kRefused };
FileRead ReadHostFile(const std::string& path, std::size_t limit, std::string& text, std::string& problem);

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

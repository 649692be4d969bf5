#include "hosts/sdl/desktop.h"

#include <SDL_syswm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "machine/console.h"
#include "vaskaro_icon.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace hosts::sdl::desktop {
namespace {

constexpr int kFrameWaitMs = 300;       // time for a window manager to put its frame round
constexpr int kDimPercent = 40;         // the paused picture's brightness
constexpr std::size_t kSettingsLimit = 64 * 1024;  // the largest settings file read
constexpr std::size_t kStateLimit = 4 * 1024;      // the largest window state read

CommandLineSettings commandLine;        // the settings the command line gave
LoadedSettings loaded;
std::string noteText;
std::string overlayText;  // the frame-time overlay, or empty
Uint32 noteUntil = 0;
bool paused = false;

// The text of one of the host's files; a problem is one warning naming the file and what
// happens instead, and gives no text.
std::string ReadText(const std::string& path, std::size_t limit, const char* instead) {
  std::string text, problem;
  if (ReadHostFile(path, limit, text, problem) == FileRead::kRefused) Message(problem + "; " + instead);
  return text;
}

void PrintWarnings(const std::string& warnings) {
  for (std::size_t at = 0; at < warnings.size();) {
    const std::size_t end = warnings.find('\n', at);
    Message(warnings.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? warnings.size() : end + 1;
  }
}

// Writes a file beside its place and moves it there; makes the directory first. Only a
// regular file (through a link, its target) or nothing is written over.
void WriteText(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::path target(path);
  if (std::filesystem::is_symlink(target, ec)) {
    target = std::filesystem::canonical(target, ec);
    if (ec) return;  // a link to nothing stays as it is
  }
  const auto status = std::filesystem::status(target, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return;
  std::filesystem::create_directories(target.parent_path(), ec);
  const std::string fresh = target.string() + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return;
  }
  std::filesystem::rename(fresh, target, ec);
}

void UpdateTitle(SDL_Window* window) {
  std::string title = "Vaskaro";
  if (paused) {
    title += " (paused)";
  } else if (!noteText.empty()) {
    title += " - " + noteText;
  }
  if (!overlayText.empty()) title += " | " + overlayText;
  SDL_SetWindowTitle(window, title.c_str());
}

SDL_Rect Usable(int display) {
  SDL_Rect usable{0, 0, 640, 480};
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0) SDL_GetDisplayBounds(display, &usable);
  return usable;
}

Borders FrameOf(SDL_Window* window) {
  Borders b;
  if (SDL_GetWindowBordersSize(window, &b.top, &b.left, &b.bottom, &b.right) != 0) return {};
  return b;
}

// Whether a window manager runs on the window's X display (true elsewhere: fullscreen is the
// compositor's business there).
bool WindowManagerRunning(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return true;
  Display* display = info.info.x11.display;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data);
  const bool running = status == Success && data != nullptr && count == 1;
  if (data != nullptr) XFree(data);
  return running;
#else
  (void)window;
  return true;
#endif
}

bool manualFullscreen = false;  // the host sized the window to the display itself

}  // namespace

void UseCommandLine(const CommandLineSettings& settings) { commandLine = settings; }

ViewSettings LoadHostSettings() {
  const Environment env = ProcessEnvironment();
  const std::string path = SettingsFilePath(env);
  std::string text;
  if (!path.empty()) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      WriteText(path, SettingsFileTemplate());
    } else {
      text = ReadText(path, kSettingsLimit, "the settings file is not used");
    }
  }
  std::string warnings;
  loaded = LoadSettings(text, path.empty() ? "vaskaro.conf" : path, env, warnings, commandLine);
  PrintWarnings(warnings);
  return loaded.view;
}

// A scale of "auto" leaves the size to the host, as no scale does.
bool ScaleChosen() {
  return !loaded.origins.empty() && loaded.origins[0] != Origin::kDefault && loaded.view.windowScale != 0;
}
bool FullscreenChosen() { return loaded.origins.size() > 1 && loaded.origins[1] != Origin::kDefault; }

namespace {

// The settings as they are now, without writing a settings file.
LoadedSettings CurrentSettings(std::string& path) {
  const Environment env = ProcessEnvironment();
  path = SettingsFilePath(env);
  const std::string text =
      path.empty() ? std::string() : ReadText(path, kSettingsLimit, "the settings file is not used");
  std::string warnings;
  LoadedSettings s = LoadSettings(text, path.empty() ? "vaskaro.conf" : path, env, warnings, commandLine);
  PrintWarnings(warnings);
  return s;
}

}  // namespace

void PrintSettingsHelp() {
  std::string path;
  const LoadedSettings s = CurrentSettings(path);
  std::fputs(SettingsHelp(s, path, WindowStatePath(ProcessEnvironment())).c_str(), stdout);
}

bool PrintSetting(const std::string& key) {
  const auto& table = SettingTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].key != key) continue;
    std::string path;
    std::printf("%s\n", SettingValue(CurrentSettings(path).view, i).c_str());
    return true;
  }
  return false;
}

void QuietSdl(bool debug) {
  if (debug) {
    SDL_LogSetAllPriority(SDL_LOG_PRIORITY_VERBOSE);
    return;
  }
  SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
}

int InitVideo(bool debug) {
  if (debug) return SDL_InitSubSystem(SDL_INIT_VIDEO);
  // Libraries under SDL print to standard error while they look for a display.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, STDERR_FILENO);
  const int result = SDL_InitSubSystem(SDL_INIT_VIDEO);
  if (saved >= 0) {
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
  if (null >= 0) ::close(null);
  return result;
}

SDL_Rect OpeningPlace(int display, int w, int h, bool& fullscreen) {
  const SDL_Rect centred{static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)),
                         static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)), w, h};
  const std::string path = WindowStatePath(ProcessEnvironment());
  if (path.empty()) return centred;
  const std::string text = ReadText(path, kStateLimit, "the window opens as set");
  WindowState state;
  if (!ParseWindowState(text, state)) {
    if (!text.empty()) Message(path + " is not a window state; the window opens as set");
    return centred;
  }
  SDL_Rect bounds;
  if (state.display >= SDL_GetNumVideoDisplays() || SDL_GetDisplayBounds(state.display, &bounds) != 0) return centred;
  const Rect now{bounds.x, bounds.y, bounds.w, bounds.h};
  if (!(now == state.displayBounds)) return centred;  // another display, or resized
  // The remembered window comes last: a chosen size or fullscreen state wins over it, and a
  // chosen size asks for a window of that size, not for the fullscreen left last time.
  if (ScaleChosen()) return centred;
  if (!FullscreenChosen()) fullscreen = state.fullscreen;
  const SDL_Rect usable = Usable(state.display);
  const Rect r = FitWindowInto(state.window, {}, {usable.x, usable.y, usable.w, usable.h});
  return {r.x, r.y, r.w, r.h};
}

void FitToDisplay(SDL_Window* window, const SDL_Rect& place, bool hostSized, int unitW, int unitH) {
  Borders b = FrameOf(window);
  if (WindowManagerRunning(window)) {
    // The frame's size arrives from the window manager a little after the window shows.
    for (int waited = 0; b.top == 0 && b.left == 0 && waited < kFrameWaitMs; waited += 10) {
      SDL_Delay(10);
      SDL_PumpEvents();
      b = FrameOf(window);
    }
  }
  const int display = std::max(0, SDL_GetWindowDisplayIndex(window));
  const SDL_Rect usable = Usable(display);
  Rect r;
  SDL_GetWindowPosition(window, &r.x, &r.y);
  SDL_GetWindowSize(window, &r.w, &r.h);
  const Rect shown = r;
  // A window manager takes a new window's place for its frame's: the window goes where it was.
  if (!SDL_WINDOWPOS_ISCENTERED(place.x)) r.x = place.x, r.y = place.y;
  Rect fitted = FitWindowInto(r, b, {usable.x, usable.y, usable.w, usable.h});
  if (hostSized && (fitted.w != r.w || fitted.h != r.h)) {
    const int n = std::max(1, std::min((usable.w - b.left - b.right) / unitW, (usable.h - b.top - b.bottom) / unitH));
    fitted = FitWindowInto({r.x, r.y, unitW * n, unitH * n}, b, {usable.x, usable.y, usable.w, usable.h});
    fitted.x = usable.x + b.left + (usable.w - b.left - b.right - fitted.w) / 2;
    fitted.y = usable.y + b.top + (usable.h - b.top - b.bottom - fitted.h) / 2;
  }
  if (fitted.w != shown.w || fitted.h != shown.h) SDL_SetWindowSize(window, fitted.w, fitted.h);
  if (fitted.x != shown.x || fitted.y != shown.y) SDL_SetWindowPosition(window, fitted.x, fitted.y);
}

void RememberWindow(SDL_Window* window, const SDL_Rect& windowed, bool fullscreen) {
  const std::string path = WindowStatePath(ProcessEnvironment());
  if (path.empty()) return;
  WindowState state;
  state.display = std::max(0, SDL_GetWindowDisplayIndex(window));
  SDL_Rect bounds{};
  SDL_GetDisplayBounds(state.display, &bounds);
  state.displayBounds = {bounds.x, bounds.y, bounds.w, bounds.h};
  state.window = {windowed.x, windowed.y, windowed.w, windowed.h};
  if (!fullscreen) {
    SDL_GetWindowPosition(window, &state.window.x, &state.window.y);
    SDL_GetWindowSize(window, &state.window.w, &state.window.h);
  }
  state.fullscreen = fullscreen;
  if (state.window.w > 0 && state.window.h > 0) WriteText(path, FormatWindowState(state));
}

bool EnterFullscreen(SDL_Window* window, SDL_Rect& windowed) {
  SDL_GetWindowPosition(window, &windowed.x, &windowed.y);
  SDL_GetWindowSize(window, &windowed.w, &windowed.h);
  manualFullscreen = !WindowManagerRunning(window);
  if (!manualFullscreen) return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
  // Nobody would act on a fullscreen request: cover the display with the window.
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &bounds) != 0) return false;
  SDL_SetWindowBordered(window, SDL_FALSE);
  SDL_SetWindowPosition(window, bounds.x, bounds.y);
  SDL_SetWindowSize(window, bounds.w, bounds.h);
  return true;
}

void LeaveFullscreen(SDL_Window* window, const SDL_Rect& windowed) {
  if (manualFullscreen) {
    SDL_SetWindowBordered(window, SDL_TRUE);
  } else {
    SDL_SetWindowFullscreen(window, 0);
  }
  manualFullscreen = false;
  if (windowed.w > 0) {
    SDL_SetWindowSize(window, windowed.w, windowed.h);
    SDL_SetWindowPosition(window, windowed.x, windowed.y);
  }
}

void SetPaused(SDL_Window* window, bool on) {
  paused = on;
  UpdateTitle(window);
  SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE);
}

void ShowNote(SDL_Window* window, const std::string& note) {
  noteText = note;
  noteUntil = SDL_GetTicks() + kNoteMs;
  UpdateTitle(window);
}

void SetOverlay(SDL_Window* window, const std::string& text) {
  if (text == overlayText) return;
  overlayText = text;
  UpdateTitle(window);
}

void TickTitle(SDL_Window* window) {
  if (noteText.empty() || !SDL_TICKS_PASSED(SDL_GetTicks(), noteUntil)) return;
  noteText.clear();
  UpdateTitle(window);
}

void SetIcon(SDL_Window* window) {
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(kIconPixels), kIconSize, kIconSize,
                                                         32, kIconSize * 4, SDL_PIXELFORMAT_ARGB8888);
  if (icon == nullptr) return;
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
}

const std::uint8_t* DimmedDac(const std::uint8_t* dac) {
  static std::array<std::uint8_t, 768> dimmed;
  for (std::size_t i = 0; i < dimmed.size(); ++i) dimmed[i] = static_cast<std::uint8_t>(dac[i] * kDimPercent / 100);
  return dimmed.data();
}

void Message(const std::string& text) {
  std::fprintf(stderr, "vaskaro: %s\n", text.c_str());
  NoteOtherOutput();
}

void NoteOtherOutput() {
  if (isatty(STDERR_FILENO)) machine::ConsoleOtherOutput();
}

}  // namespace hosts::sdl::desktop

// The SDL2 host: machine time follows the wall clock; the frame is shown in a window while
// mode 13h is on; keys come from the window, or from the terminal while there is none.
#include <SDL.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/machine.h"
#include "platform/png.h"
#include "platform/runtime.h"
#include "platform/vga.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSyncIntervalNs = 250'000;   // machine time between wall-clock checks
constexpr std::uint64_t kAheadLimitNs = 500'000;     // machine time may lead the wall by this much
constexpr std::uint64_t kMaxLagNs = 50'000'000;      // a larger lag is dropped, not caught up
// Integer division gives 14,285,714 ns, so Service presents at most about 70 times a second, the
// refresh rate of mode 13h on a VGA.
constexpr std::uint64_t kPresentIntervalNs = 1'000'000'000 / 70;
constexpr int kEscapeTimeoutMs = 30;                 // a lone ESC from the terminal

std::atomic<bool> signalled{false};  // SIGINT or SIGTERM arrived
Clock::time_point wallOrigin;        // wall-clock moment of machine time 0 (moved on lag drops)
std::uint64_t lastPresentNs = 0;     // wall time of the last present (ns since origin)

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* frameTexture = nullptr;  // 320 x 200, the frame through the DAC

bool terminalRaw = false;
termios savedTerminal{};

// Counts from the same zero as MachineTimeNs, so the two can be compared directly. Sync may move
// wallOrigin forward, so a later reading can be smaller than an earlier one.
std::uint64_t WallNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wallOrigin).count());
}

// Only sets a flag, because little else may be done inside a signal handler; Service and
// OnWaitForKey turn the flag into a quit request.
void OnSignal(int) { signalled = true; }

// May be called at any time: without terminalRaw set there is nothing saved to put back, and
// savedTerminal must not be written to the terminal.
void RestoreTerminal() {
  if (terminalRaw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalRaw = false;
  }
}

void RawTerminal() {
  // A second call while raw would save the raw settings as the ones to restore. Input from a pipe
  // or file has no settings to change.
  if (terminalRaw || !isatty(STDIN_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
  termios raw = savedTerminal;
  // Without ICANON bytes arrive before Enter is pressed. ISIG is left as it was, so Ctrl+C can
  // still raise SIGINT.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminalRaw = true;
}

void Present() {
  if (renderer == nullptr) return;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(frameTexture, nullptr, &pixels, &pitch) == 0) {
    const std::uint8_t* frame = Frame();
    const std::uint8_t* dac = DacTable();
    for (int y = 0; y < kScreenHeight; ++y) {
      // The pitch is in bytes and may be larger than 320 * 4, so each row is found through it.
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
      for (int x = 0; x < kScreenWidth; ++x) {
        // The DAC table holds three bytes per colour: colour 5 starts at byte 15. The lookup is
        // done at each present, so a palette change shows even when the frame's bytes stay the
        // same.
        const std::uint8_t* c = dac + frame[y * kScreenWidth + x] * 3;
        row[x] = 0xFF000000u | (std::uint32_t{Dac6To8(c[0])} << 16) |
                 (std::uint32_t{Dac6To8(c[1])} << 8) | Dac6To8(c[2]);
      }
    }
    SDL_UnlockTexture(frameTexture);
  }
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  SDL_Rect dest{0, 0, w, h};
  // Fits a 4:3 picture into the output, since 320 x 200 was shown with pixels taller than wide.
  // For 1920 x 1080, 5760 > 4320 gives a width of 1440 and bars of 240 at each side; 960 x 720 is
  // filled exactly.
  if (w * 3 > h * 4) {
    dest.w = h * 4 / 3;
    dest.x = (w - dest.w) / 2;
  } else {
    dest.h = w * 3 / 4;
    dest.y = (h - dest.h) / 2;
  }
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, frameTexture, nullptr, &dest);
  SDL_RenderPresent(renderer);
  // Read after SDL_RenderPresent, which may block for vsync, so the interval counts from the end
  // of that wait.
  lastPresentNs = WallNs();
}

void OpenWindow() {
  if (window != nullptr) return;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "vaskaro: cannot start the display: %s\n", SDL_GetError());
    return;
  }
  // Must come before SDL_CreateTexture, because SDL takes the scale quality when a texture is
  // created.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  window = SDL_CreateWindow("Vaskaro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                            SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) {
    std::fprintf(stderr, "vaskaro: cannot open a window: %s\n", SDL_GetError());
    return;
  }
  renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
  // Without vsync the pace comes from kPresentIntervalNs alone.
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
  frameTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   kScreenWidth, kScreenHeight);
  SDL_StartTextInput();
  Present();
}

void CloseWindow() {
  if (window == nullptr) return;
  SDL_StopTextInput();
  // The texture goes before its renderer, which frees its remaining textures itself, and the
  // window goes last. The null pointers then make Present and PumpEvents do nothing, and
  // OnWaitForKey turns to the terminal.
  if (frameTexture != nullptr) SDL_DestroyTexture(frameTexture);
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  frameTexture = nullptr;
  renderer = nullptr;
  window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

// A key press in the window as the BIOS would store it. Characters come from text input.
void TranslateKeyDown(const SDL_KeyboardEvent& e) {
  const SDL_Keycode sym = e.keysym.sym;
  const Uint16 mod = e.keysym.mod;
  KeyCode code;
  const char* name = nullptr;
  switch (sym) {
    case SDLK_RETURN: case SDLK_KP_ENTER: name = "Enter"; break;
    case SDLK_ESCAPE: name = "Esc"; break;
    case SDLK_BACKSPACE: name = "Backspace"; break;
    case SDLK_TAB: name = "Tab"; break;
    case SDLK_UP: name = "Up"; break;
    case SDLK_DOWN: name = "Down"; break;
    case SDLK_LEFT: name = "Left"; break;
    case SDLK_RIGHT: name = "Right"; break;
    case SDLK_HOME: name = "Home"; break;
    case SDLK_END: name = "End"; break;
    case SDLK_PAGEUP: name = "PgUp"; break;
    case SDLK_PAGEDOWN: name = "PgDn"; break;
    case SDLK_INSERT: name = "Ins"; break;
    case SDLK_DELETE: name = "Del"; break;
    default: break;
  }
  if (name != nullptr && KeyFromName(name, code)) {
    PushKey(code.character, code.scan);
    return;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F10) {
    // Character 0 marks a key known by its scan code alone: F1 gives 59 and F10 gives 68.
    PushKey(0, static_cast<std::uint8_t>(59 + (sym - SDLK_F1)));
    return;
  }
  // Ctrl with a letter becomes a control character, Ctrl+C being 3, stored with the scan code of
  // the plain letter.
  if ((mod & KMOD_CTRL) != 0 && sym >= SDLK_a && sym <= SDLK_z) {
    const auto letter = static_cast<std::uint8_t>('a' + (sym - SDLK_a));
    PushKey(static_cast<std::uint8_t>(letter - 'a' + 1), ScanCodeOf(letter));
  }
}

void PumpEvents() {
  if (window == nullptr) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        host::RequestQuit(0);
        break;
      case SDL_KEYDOWN:
        TranslateKeyDown(e.key);
        break;
      case SDL_TEXTINPUT:
        // TranslateKeyDown has already stored Ctrl with a letter, so text that arrives while Ctrl
        // is held is dropped.
        if ((SDL_GetModState() & KMOD_CTRL) == 0) {
          for (char c : Utf8ToCp437(e.text.text)) {
            const auto code = static_cast<std::uint8_t>(c);
            PushKey(code, ScanCodeOf(code));
          }
        }
        break;
      default:
        break;
    }
  }
}

void Service() {
  if (signalled) host::RequestQuit(0);
  PumpEvents();
  if (window != nullptr && WallNs() - lastPresentNs >= kPresentIntervalNs) Present();
}

// Keeps machine time on the wall clock: sleeps while it is ahead, drops a large lag.
void Sync() {
  // Runs before the clocks are compared, so the time a present takes is counted in the wall time.
  Service();
  std::uint64_t wall = WallNs();
  const std::uint64_t machine = MachineTimeNs();
  if (QuitRequested()) {
    // The program is winding down: let it finish without waiting.
  } else if (machine > wall + kAheadLimitNs) {
    while (wall < machine && !QuitRequested()) {
      const std::uint64_t left = machine - wall;
      // Sleeps at most 2 ms at a time, so that events, signals and presents are still served
      // during a longer wait.
      std::this_thread::sleep_for(std::chrono::nanoseconds(left < 2'000'000 ? left : 2'000'000));
      Service();
      wall = WallNs();
    }
  } else if (wall > machine + kMaxLagNs) {
    // Moves the origin by the whole lag, so both clocks agree again: 80 ms behind moves it 80 ms.
    // A lag of up to 50 ms is left, and the machine makes it up by running without sleeps.
    wallOrigin += std::chrono::nanoseconds(wall - machine);
  }
  host::SetDeadline(MachineTimeNs() + kSyncIntervalNs);
}

void OnDeadline() { Sync(); }

void FollowWallClock() {
  const std::uint64_t wall = WallNs();
  // Machine time is only moved forward; when it is already ahead, Sync does the waiting.
  if (wall > MachineTimeNs()) host::AdvanceTo(wall);
}

// Reads terminal bytes into key presses: arrows and the like as 0 + scan code.
void ReadTerminalKeys() {
  unsigned char bytes[64];
  const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
  // At the end of input poll would report ready each time, so without this quit OnWaitForKey would
  // loop without ever getting a key.
  if (n <= 0) {
    std::fprintf(stderr, "vaskaro: the keyboard input has ended\n");
    host::RequestQuit(kInputEndedStatus);
    return;
  }
  std::string utf8(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(n));
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (utf8[i] == '\x1b' && i + 2 < utf8.size() + 0 && (utf8[i + 1] == '[' || utf8[i + 1] == 'O')) {
      const char final = utf8[i + 2];
      const char* name = final == 'A' ? "Up" : final == 'B' ? "Down" : final == 'C' ? "Right"
                       : final == 'D' ? "Left" : final == 'H' ? "Home" : final == 'F' ? "End" : nullptr;
      std::size_t end = i + 3;
      // For ESC [ 5 ~ the scan starts at the digit and stops just past the tilde, so seq is "5~",
      // PgUp.
      if (name == nullptr && final >= '0' && final <= '9') {
        while (end < utf8.size() && utf8[end - 1] != '~') ++end;
        const std::string seq = utf8.substr(i + 2, end - i - 2);
        name = seq == "2~" ? "Ins" : seq == "3~" ? "Del" : seq == "5~" ? "PgUp" : seq == "6~" ? "PgDn"
             : seq == "1~" ? "Home" : seq == "4~" ? "End" : nullptr;
      }
      KeyCode code;
      if (name != nullptr && KeyFromName(name, code)) PushKey(code.character, code.scan);
      // A sequence without a known name is skipped as well, so its bytes are not typed as
      // characters.
      i = end;
      continue;
    }
    // One UTF-8 character.
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells the length: 0xC3 starts a character of two bytes. At the end of the
    // buffer substr takes what is left.
    if (lead >= 0xF0) len = 4; else if (lead >= 0xE0) len = 3; else if (lead >= 0xC0) len = 2;
    std::string cp = Utf8ToCp437(utf8.substr(i, len));
    i += len;
    if (cp.empty()) continue;
    auto c = static_cast<std::uint8_t>(cp[0]);
    if (c == 127) c = 8;   // the terminal's Backspace
    if (c == 10) c = 13;   // Enter
    PushKey(c, ScanCodeOf(c));
  }
}

void OnWaitForKey() {
  while (KeysInBuffer() == 0 && !QuitRequested()) {
    if (signalled) {
      host::RequestQuit(0);
      break;
    }
    if (window != nullptr) {
      // With a null pointer SDL leaves the event in its queue, where PumpEvents finds it.
      SDL_WaitEventTimeout(nullptr, 5);
      Service();
    } else {
      // The terminal is raw only around the poll and the read, so it has its usual settings
      // whenever the program itself runs.
      RawTerminal();
      pollfd p{STDIN_FILENO, POLLIN, 0};
      // The timeout lets the loop look at the signal flag and move machine time on at least about
      // every 50 ms while no key comes.
      const int ready = ::poll(&p, 1, 50);
      if (ready > 0) ReadTerminalKeys();
      RestoreTerminal();
    }
    FollowWallClock();
  }
  host::SetDeadline(MachineTimeNs() + kSyncIntervalNs);
}

void OnModeChanged(std::uint8_t mode) {
  if (mode == kMode13h) {
    OpenWindow();
  } else {
    CloseWindow();
  }
}

void OnShutdown() {
  CloseWindow();
  RestoreTerminal();
  SDL_Quit();
}

}  // namespace

void StartSdlHost() {
  MachineConfig config;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Hundredths of a second since local midnight: 01:02:03 gives 372,300.
  config.startHundredths = static_cast<std::uint32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 100);
  ResetMachine(config);
  // Taken right after the reset, so that wall time and machine time start from 0 together.
  wallOrigin = Clock::now();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  host::Install({OnDeadline, OnWaitForKey, nullptr, OnModeChanged, OnShutdown});
  // Starts the chain: each Sync sets the deadline for the next one.
  host::SetDeadline(kSyncIntervalNs);
}

}  // namespace platform

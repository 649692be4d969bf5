// A whole game on the SDL2 host in a window of SDL's dummy video driver, steered with SDL's
// virtual gamepad: Start starts a game, the D-pad turns the worm down, the left stick turns
// it right, B ends the game and Back quits. The program runs in a child process (it ends with exit()).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "game/entry.h"
#include "gfx13/gfx13.h"
#include "hosts/sdl/host.h"
#include "machine/clock.h"
#include "machine/host.h"
#include "machine/runtime.h"
#include "machine/vga.h"
#include "pacer/pacer.h"

namespace {

constexpr std::uint64_t kMs = 1'000'000;

machine::host::Ops sdlOps;
SDL_Joystick* pad = nullptr;
int step = 0;
std::uint64_t stepAt = 0;
FILE* report = nullptr;  // what the child saw, for the parent

// The worm's pixels (the pulse colours 89..111): their bounding box, and how many lie in its
// bottom row.
struct Worm {
  int left = 320, right = -1, top = 200, bottom = -1, bottomRow = 0;
};
Worm FindWorm() {
  Worm w;
  const std::uint8_t* f = machine::Frame();
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (f[y * 320 + x] < 89 || f[y * 320 + x] > 111) continue;
      w.left = std::min(w.left, x), w.right = std::max(w.right, x);
      w.top = std::min(w.top, y), w.bottom = std::max(w.bottom, y);
    }
  }
  for (int x = 0; x < 320 && w.bottom >= 0; ++x) {
    const std::uint8_t c = f[w.bottom * 320 + x];
    if (c >= 89 && c <= 111) ++w.bottomRow;
  }
  return w;
}

void Next(std::uint64_t now) {
  ++step;
  stepAt = now;
}

// The gamepad's script, run before the host's own operations; `waiting`: the program waits
// for a key.
void Drive(bool waiting) {
  const std::uint64_t now = machine::MachineTimeNs();
  if (pad == nullptr) {
    // Plugged in once the window is open (and with it the controllers), during the fade-in.
    if (machine::VideoMode() != machine::kMode13h || waiting) return;
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    pad = SDL_JoystickOpen(index);
    stepAt = now;
    return;
  }
  auto button = [](SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(pad, b, down ? 1 : 0); };
  const std::uint64_t since = now - stepAt;
  switch (step) {
    // A key wait lasts until a key comes: each press at a wait comes at its start.
    case 0: if (waiting) { button(SDL_CONTROLLER_BUTTON_START, true); Next(now); } break;  // the menu
    case 1: if (since > 50 * kMs) { button(SDL_CONTROLLER_BUTTON_START, false); Next(now); } break;
    case 2: if (since > 600 * kMs) { button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true); Next(now); } break;
    case 3: if (since > 50 * kMs) { button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false); Next(now); } break;
    case 4:
      if (since > 400 * kMs) {
        const Worm w = FindWorm();
        std::fprintf(report, "down %d %d\n", w.bottom - w.top + 1, w.bottomRow);
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
        Next(now);
      }
      break;
    case 5:
      if (since > 400 * kMs) {
        const Worm w = FindWorm();
        std::fprintf(report, "right %d %d\n", w.bottom - w.top + 1, w.bottomRow);
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
        button(SDL_CONTROLLER_BUTTON_B, true);
        Next(now);
      }
      break;
    default:
      // Every later wait (the menu) gets an Esc, from Back and B in turn.
      if (waiting) {
        button(step % 2 == 0 ? SDL_CONTROLLER_BUTTON_B : SDL_CONTROLLER_BUTTON_BACK, false);
        button(step % 2 == 0 ? SDL_CONTROLLER_BUTTON_BACK : SDL_CONTROLLER_BUTTON_B, true);
        Next(now);
      }
      break;
  }
}

void OnDeadline() {
  Drive(false);
  sdlOps.deadline();
}
void OnWaitForKey() {
  Drive(true);
  sdlOps.waitForKey();
}

[[noreturn]] void RunGame(const std::filesystem::path& dir) {
  std::filesystem::current_path(dir);
  report = std::fopen("report.txt", "w");
  setvbuf(report, nullptr, _IONBF, 0);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("XDG_STATE_HOME", dir.c_str(), 1);
  // A dummy window never has the focus: no pause, and the gamepad counts anyway.
  setenv("VASKARO_FOCUS_PAUSE", "0", 1);
  setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
  hosts::sdl::Start();
  sdlOps = machine::host::Current();
  machine::host::Ops ops = sdlOps;
  ops.deadline = OnDeadline;
  ops.waitForKey = OnWaitForKey;
  machine::host::Install(ops);
  char name[] = "vaskaro";
  char* argv[] = {name, nullptr};
  machine::StartRuntime(1, argv);
  gfx13::StartUp();
  pacer::InitPacer();
  game::RunProgram();
}

TEST(GamepadGame, AVirtualGamepadSteersAGame) {
  char pattern[] = "/tmp/vaskaro-pad-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  for (const char* f : {"VASKARO.PAL", "tolpi1.PCX", "tolpi2.pcx", "tolpi3.pcx"}) {
    std::filesystem::copy_file(std::filesystem::path(VASKARO_GAME_DIR) / f, dir / f);
  }
  // A table no short game gets into: no name entry. The checksum: '1' ten times, 'N' ten times.
  FILE* table = std::fopen((dir / "vaskaro.dat").c_str(), "wb");
  for (int i = 0; i < 10; ++i) std::fputs("100\r\n", table);
  for (int i = 0; i < 10; ++i) std::fputs("Nivalux\r\n", table);
  std::fprintf(table, "%d\r\n", 10 * '1' + 10 * 'N');
  std::fclose(table);
  const pid_t child = ::fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    RunGame(dir);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int downHeight = 0, downRow = 0, rightHeight = 0, rightRow = 0;
  FILE* f = std::fopen((dir / "report.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fscanf(f, "down %d %d\nright %d %d", &downHeight, &downRow, &rightHeight, &rightRow), 4);
  std::fclose(f);
  // Without steering the worm is one row; turned down it is taller, and turned right again
  // its last row grows.
  EXPECT_GE(downHeight, 15);
  EXPECT_LE(downRow, 3);
  EXPECT_GE(rightRow, 15);
  std::filesystem::remove_all(dir);
}

}  // namespace

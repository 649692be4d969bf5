/*
 * Turns SDL game controller events into key codes. GamepadKeys opens and closes controllers as
 * they come and go, and keeps them in one map with the direction each left stick holds, which
 * decides whether a stick movement is a new press. Only presses give keys; letting go gives none.
 * CloseGamepads closes what is still open.
 */
#include "hosts/sdl/gamepad.h"

#include <map>

#include "machine/keyboard.h"

namespace hosts::sdl {
namespace {

constexpr Sint16 kStickPress = 16000;    // a stick this far from the centre presses its direction
constexpr Sint16 kStickRelease = 8000;   // and lets go nearer the centre than this

constexpr KeyCode kUp{0, machine::kScanUp};
constexpr KeyCode kDown{0, machine::kScanDown};
constexpr KeyCode kLeft{0, machine::kScanLeft};
constexpr KeyCode kRight{0, machine::kScanRight};
constexpr KeyCode kEnter{13, 0x1C};
constexpr KeyCode kEsc{27, 0x01};
constexpr KeyCode kPause{'p', 0x19};

struct Pad {
  SDL_GameController* controller = nullptr;
  int stickX = 0;  // -1, 0 or 1: the direction the left stick holds on each axis
  int stickY = 0;
};
std::map<SDL_JoystickID, Pad> pads;

bool ButtonKey(Uint8 button, KeyCode& key) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: key = kUp; return true;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: key = kDown; return true;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: key = kLeft; return true;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: key = kRight; return true;
    case SDL_CONTROLLER_BUTTON_A:
    case SDL_CONTROLLER_BUTTON_START: key = kEnter; return true;
    case SDL_CONTROLLER_BUTTON_B:
    case SDL_CONTROLLER_BUTTON_BACK: key = kEsc; return true;
    case SDL_CONTROLLER_BUTTON_X: key = kPause; return true;
    default: return false;
  }
}

// The stick's new direction on one axis, with some play so that a stick held at the edge of
// the press zone does not repeat.
int StickDirection(int held, Sint16 value) {
  if (value >= kStickPress) return 1;
  if (value <= -kStickPress) return -1;
  // Between the two thresholds the held direction stays: once 17000 has given 1, 12000 still gives
  // 1 and 7999 gives 0.
  if (value > -kStickRelease && value < kStickRelease) return 0;
  return held;
}

}  // namespace

std::vector<KeyCode> GamepadKeys(const SDL_Event& e) {
  std::vector<KeyCode> keys;
  switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED:
      if (SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which)) {
        // The added event carries a device index, but the removed and motion events carry the
        // instance id, so the map is keyed by the latter.
        pads[SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c))].controller = c;
      }
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      if (const auto it = pads.find(e.cdevice.which); it != pads.end()) {
        SDL_GameControllerClose(it->second.controller);
        pads.erase(it);
      }
      break;
    case SDL_CONTROLLERBUTTONDOWN: {
      KeyCode key;
      if (ButtonKey(e.cbutton.button, key)) keys.push_back(key);
      break;
    }
    case SDL_CONTROLLERAXISMOTION: {
      const auto it = pads.find(e.caxis.which);
      if (it == pads.end()) break;
      Pad& pad = it->second;
      if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) {
        const int d = StickDirection(pad.stickX, e.caxis.value);
        // Only a change to a new direction gives a key, so a held stick gives one; a swing
        // straight from left to right gives the right key without passing through 0.
        if (d != pad.stickX && d != 0) keys.push_back(d > 0 ? kRight : kLeft);
        pad.stickX = d;
      } else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
        const int d = StickDirection(pad.stickY, e.caxis.value);
        // SDL's vertical axis grows downwards, so a positive direction is down.
        if (d != pad.stickY && d != 0) keys.push_back(d > 0 ? kDown : kUp);
        pad.stickY = d;
      }
      break;
    }
    default:
      break;
  }
  return keys;
}

void CloseGamepads() {
  for (auto& [id, pad] : pads) SDL_GameControllerClose(pad.controller);
  // With the map empty, a later motion event or a second call finds no closed controller.
  pads.clear();
}

}  // namespace hosts::sdl

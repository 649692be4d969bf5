// Gamepads through SDL's game controller support, with SDL's virtual joystick.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "hosts/sdl/gamepad.h"
#include "machine/keyboard.h"

namespace hosts::sdl {
namespace {

// Feeds a virtual controller's input through SDL's event queue into GamepadKeys and collects the
// keys that come out. PlugIn has to come before Press and Stick, which use the joystick it finds.
class Gamepad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test has no window with the focus, and without this hint SDL drops joystick input in the
    // background.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override {
    Drain();
    CloseGamepads();
    // An index of -1 means that nothing is plugged in, either not yet or no longer.
    if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
    SDL_Quit();
  }
  // Plugs in a virtual controller with every button and both sticks.
  void PlugIn() {
    index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                       SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(index_, 0) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGameController(index_));
    // Passing the device's arrival to GamepadKeys is what opens the controller. SDL finds a
    // joystick by its instance only while it is open, so the lookup below fails if that did not
    // happen.
    Drain();
    joystick_ = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index_));
    ASSERT_NE(joystick_, nullptr) << "the added controller was not opened";
  }
  // The keys of every event waiting.
  std::vector<KeyCode> Drain() {
    SDL_PumpEvents();
    std::vector<KeyCode> keys;
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      for (const KeyCode& k : GamepadKeys(e)) keys.push_back(k);
    }
    return keys;
  }
  std::vector<KeyCode> Press(SDL_GameControllerButton button) {
    SDL_JoystickSetVirtualButton(joystick_, button, 1);
    // SDL samples the virtual button when events are pumped, so the press has to be drained before
    // the release is set, or it would go unseen. Keys given on release are kept too and would make
    // the count wrong.
    auto keys = Drain();
    SDL_JoystickSetVirtualButton(joystick_, button, 0);
    const auto more = Drain();
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
  }
  std::vector<KeyCode> Stick(SDL_GameControllerAxis axis, Sint16 value) {
    SDL_JoystickSetVirtualAxis(joystick_, axis, value);
    return Drain();
  }

  int index_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

struct Expect {
  std::uint8_t character, scan;
};

void ExpectKeys(const std::vector<KeyCode>& keys, const std::vector<Expect>& expected, const char* what) {
  // Leaves this function when the sizes differ, so the loop does not index past the shorter list.
  ASSERT_EQ(keys.size(), expected.size()) << what;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].character, expected[i].character) << what;
    EXPECT_EQ(keys[i].scan, expected[i].scan) << what;
  }
}

TEST_F(Gamepad, ButtonsGiveTheGamesKeys) {
  PlugIn();
  struct Case {
    SDL_GameControllerButton button;
    std::vector<Expect> keys;
    const char* what;
  } const cases[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, {{0, machine::kScanUp}}, "D-pad up"},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, {{0, machine::kScanDown}}, "D-pad down"},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, {{0, machine::kScanLeft}}, "D-pad left"},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, {{0, machine::kScanRight}}, "D-pad right"},
      {SDL_CONTROLLER_BUTTON_A, {{13, 0x1C}}, "A"},
      {SDL_CONTROLLER_BUTTON_START, {{13, 0x1C}}, "Start"},
      {SDL_CONTROLLER_BUTTON_B, {{27, 0x01}}, "B"},
      {SDL_CONTROLLER_BUTTON_BACK, {{27, 0x01}}, "Back"},
      {SDL_CONTROLLER_BUTTON_X, {{'p', 0x19}}, "X"},
      {SDL_CONTROLLER_BUTTON_Y, {}, "Y"},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, {}, "left shoulder"},
  };
  for (const Case& c : cases) ExpectKeys(Press(c.button), c.keys, c.what);
}

TEST_F(Gamepad, TheLeftStickPressesOnceAtTheEdgeAndLetsGoNearTheCentre) {
  PlugIn();
  ExpectKeys(Stick(SDL_CONTROLLER_AXIS_LEFTX, 32767), {{0, machine::kScanRight}}, "right");
  ExpectKeys(Stick(SDL_CONTROLLER_AXIS_LEFTX, 20000), {}, "still right");
  // The stick keeps its position between calls. 12000 does not count as letting go, which the next
  // step shows: back at 30000 there is no second key.
  ExpectKeys(Stick(SDL_CONTROLLER_AXIS_LEFTX, 12000), {}, "between the zones");
  ExpectKeys(Stick(SDL_CONTROLLER_AXIS_LEFTX, 30000), {}, "back to the edge without letting go");
  ExpectKeys(Stick(SDL_CONTROLLER_AXIS_LEFTX, 0), {}, "centre");
  ExpectKeys(Stick(SDL_CONTROLLER_AXIS_LEFTX, -32768), {{0, machine::kScanLeft}}, "left");
  ExpectKeys(Stick(SDL_CONTROLLER_AXIS_LEFTY, -32768), {{0, machine::kScanUp}}, "up");
  // Going from one end straight to the other gives the new direction without a stop at the centre.
  // The X axis is still at the far left and adds no key.
  ExpectKeys(Stick(SDL_CONTROLLER_AXIS_LEFTY, 32767), {{0, machine::kScanDown}}, "down");
  ExpectKeys(Stick(SDL_CONTROLLER_AXIS_RIGHTX, 32767), {}, "the right stick");
}

TEST_F(Gamepad, APadPluggedInWhileRunningWorksAndUnpluggedIsClosed) {
  PlugIn();
  ExpectKeys(Press(SDL_CONTROLLER_BUTTON_A), {{13, 0x1C}}, "first pad");
  ASSERT_EQ(SDL_JoystickDetachVirtual(index_), 0);
  // Keeps TearDown from detaching the same device again should the test stop before the second
  // PlugIn.
  index_ = -1;
  // Hands the removal event to GamepadKeys, so the old pad is dealt with before the new one
  // arrives.
  Drain();
  EXPECT_EQ(SDL_NumJoysticks(), 0);
  PlugIn();
  ExpectKeys(Press(SDL_CONTROLLER_BUTTON_B), {{27, 0x01}}, "pad plugged in again");
}

}  // namespace
}  // namespace hosts::sdl

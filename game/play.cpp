#include "game/play.h"

#include <algorithm>
#include <cstdint>

#include "game/bonus.h"
#include "game/state.h"
#include "gfx13/gfx13.h"
#include "pacer/pacer.h"
#include "machine/clock.h"
#include "machine/keyboard.h"
#include "machine/runtime.h"

namespace game {
namespace {

constexpr int kFrameRectangles = 30;
constexpr std::uint8_t kFrameFirstColour = 200;
constexpr std::int16_t kWallLeft = 29;
constexpr std::int16_t kWallRight = 291;
constexpr std::int16_t kWallTop = 29;
constexpr std::int16_t kWallBottom = 171;

constexpr std::uint16_t kBodyDelayMs = 10;

constexpr std::uint8_t kScoreColour = kWhite;

constexpr std::uint8_t kKeyRight = machine::kScanRight;  // Right's second code, also 'M'
constexpr std::uint8_t kKeyLeft = machine::kScanLeft;    // Left's second code, also 'K'
constexpr std::uint8_t kKeyUp = machine::kScanUp;        // Up's second code, also 'H'
constexpr std::uint8_t kKeyDown = machine::kScanDown;    // Down's second code, also 'P'
constexpr std::uint8_t kKeyPause = 112;                   // 'p'
constexpr std::uint8_t kKeyEsc = machine::kCharEsc;

bool bodyStepDelay = true;  // the body step waits DelayMs(10); off only in benchmarks

// The loops' work as real-mode instructions, stated to the machine once per loop.
constexpr std::uint32_t kBodyEntryWork = 22 + gfx13::kPixelCallWork;  // four moves, the colour step, a pixel
constexpr std::uint32_t kScanEntryWork = 8;                          // two compares and the loop step
constexpr std::uint32_t kClearPixelWork = 3 + gfx13::kPixelCallWork;  // the loop step and a pixel

// The score box is drawn only when the score has changed since the last frame.
void ShowScore(GameState& s) {
  s.ScoreBoxText.Assign(machine::IntToText(s.Score));
  if (s.Score != s.ShownScore) {
    gfx13::FillBox(155, 175, 190, 190, kBlack);
    gfx13::DrawText(s.ScoreBoxText, 160, 180, kScoreColour);
  }
  s.ShownScore = s.Score;
}

// The self-collision test: the head on a cell that entries 2..Length held before the last
// body step.
bool HeadOnBody(const Worm& w) {
  const std::int16_t hx = w.X[1];
  const std::int16_t hy = w.Y[1];
  // Every entry is compared, without an early exit, so that many are compared at once.
  if (w.Length >= 2) machine::Work(static_cast<std::uint64_t>(w.Length - 1) * kScanEntryWork);
  int hits = 0;
  for (int i = 2; i <= w.Length; ++i) {
    hits += static_cast<int>(hx == w.PrevX[i]) & static_cast<int>(hy == w.PrevY[i]);
  }
  return hits != 0;
}

bool OnWall(const Worm& w) {
  return w.X[1] == kWallLeft || w.X[1] == kWallRight || w.Y[1] == kWallTop || w.Y[1] == kWallBottom;
}

// The body step: every entry takes the cell of the one before it; entries 1..Length are drawn in the
// pulsing colours, the spare entry is shifted but not drawn.
void BodyStep(GameState& s) {
  Worm& w = s.worm;
  const int length = w.Length;
  // Entries 1..Length + 1 become the previous cells, and each entry from 2 on takes the old cell
  // of the one before it; all of that before any pixel is drawn, as nothing reads them between.
  std::copy_n(&w.X[1], length + 1, &w.PrevX[1]);
  std::copy_n(&w.Y[1], length + 1, &w.PrevY[1]);
  std::copy_n(&w.PrevX[1], length, &w.X[2]);
  std::copy_n(&w.PrevY[1], length, &w.Y[2]);
  std::uint16_t colour = kBodyLowColour;
  bool rising = true;
  machine::Work(static_cast<std::uint64_t>(length) * kBodyEntryWork);
  for (int i = 1; i <= length; ++i) {
    StepBodyColour(colour, rising);
    gfx13::PutPixel(w.X[i], w.Y[i], static_cast<std::uint8_t>(colour & 0xFF));
  }
  s.BodyColor = colour;
  s.ColorRising = rising;
  if (bodyStepDelay) pacer::DelayMs(kBodyDelayMs);
}

// Every waiting code is read and dropped, then one key is awaited. LastKey ends on the
// no-op key, so the key that ends the pause has no effect of its own; an extended key's
// second code stays waiting and steers in the next frame, on purpose.
void Pause(GameState& s) {
  while (machine::KeyPressed()) s.LastKey = machine::ReadKey();
  s.LastKey = machine::ReadKey();
  s.LastKey = kNoKey;
}

// After the body step: the grace step, the second self-collision test and the keys. Every waiting
// code is read, each read going back through the test; the last code read is acted on,
// and a steering code acts again in every frame while it stays in LastKey.
FrameEnd GraceAndKeys(GameState& s) {
  while (true) {
    if (s.GraceCount < 2) ++s.GraceCount;
    if (s.GraceCount == 2 && HeadOnBody(s.worm)) return FrameEnd::kBodyAfterStep;
    if (machine::QuitRequested()) {
      s.LastKey = kKeyEsc;
      return FrameEnd::kEscape;
    }
    if (s.GraceCount < 2) return FrameEnd::kNone;
    if (machine::KeyPressed()) s.LastKey = machine::ReadKey();
    if (!machine::KeyPressed()) break;
  }
  switch (s.LastKey) {
    case kKeyRight:
      s.Heading = kRight;
      break;
    case kKeyLeft:
      s.Heading = kLeft;
      break;
    case kKeyUp:
      s.Heading = kUp;
      break;
    case kKeyDown:
      s.Heading = kDown;
      break;
    case kKeyPause:
      Pause(s);
      if (machine::QuitRequested()) {
        s.LastKey = kKeyEsc;
        return FrameEnd::kEscape;
      }
      break;
    case kKeyEsc:
      return FrameEnd::kEscape;
    default:
      break;
  }
  return FrameEnd::kNone;
}

// A request to reverse becomes the direction of the last step.
void ReversalGuard(GameState& s) {
  if (s.Heading == kRight && s.LastHeading == kLeft) s.Heading = kLeft;
  if (s.Heading == kLeft && s.LastHeading == kRight) s.Heading = kRight;
  if (s.Heading == kUp && s.LastHeading == kDown) s.Heading = kDown;
  if (s.Heading == kDown && s.LastHeading == kUp) s.Heading = kUp;
}

// One pixel in the heading.
void MoveHead(GameState& s) {
  Worm& w = s.worm;
  if (s.Heading == kRight) w.X[1] = static_cast<std::int16_t>(w.X[1] + 1);
  if (s.Heading == kLeft) w.X[1] = static_cast<std::int16_t>(w.X[1] - 1);
  if (s.Heading == kUp) w.Y[1] = static_cast<std::int16_t>(w.Y[1] - 1);
  if (s.Heading == kDown) w.Y[1] = static_cast<std::int16_t>(w.Y[1] + 1);
}

}  // namespace

void DrawPlayfieldFrame() {
  machine::Work(std::uint64_t{machine::kFrameSize} * kClearPixelWork);
  for (std::int16_t y = 0; y < 200; ++y) {
    for (std::int16_t x = 0; x < 320; ++x) gfx13::PutPixelBuf(x, y, kBlack);
  }
  for (std::int16_t k = 0; k < kFrameRectangles; ++k) {
    gfx13::RectBuf(k, k, static_cast<std::int16_t>(320 - k), static_cast<std::int16_t>(200 - k),
                   static_cast<std::uint8_t>(kFrameFirstColour + k / 2));
  }
  gfx13::Flip();
}

void SetUpGame() {
  GameState& s = State();
  s.WallHit = false;
  DrawPlayfieldFrame();
  s.Score = 0;
  s.BonusShown = false;
  s.GraceCount = 0;
  s.Heading = kRight;
  s.LastHeading = kRight;
  s.LastKey = kNoKey;
  Worm& w = s.worm;
  w.Length = kStartLength;
  for (int i = 1; i <= kStartLength; ++i) {
    w.X[i] = kStartX;
    w.Y[i] = kStartY;
  }
}

FrameEnd RunFrame() {
  GameState& s = State();
  Worm& w = s.worm;
  ShowScore(s);
  gfx13::PutPixel(w.X[w.Length + 1], w.Y[w.Length + 1], kBlack);  // the cell the tail left
  SpawnBonus();
  RefreshBonus();
  bool held = false;  // a grace frame: straight to the head move
  if (gfx13::GetPixel(w.X[1], w.Y[1]) != kBlack) {  // the head on something
    if (s.GraceCount < 2) ++s.GraceCount;
    if (s.GraceCount < 2) {
      held = true;
    } else {
      if (HeadOnBody(w)) return FrameEnd::kBodyBeforeStep;
      // Any other colour is a pick-up, the wall line's too (the game end takes it back).
      CollectBonus();
    }
  }
  if (!held) {
    if (OnWall(w)) {
      s.WallHit = true;
      return FrameEnd::kWall;
    }
    BodyStep(s);
    if (const FrameEnd end = GraceAndKeys(s); end != FrameEnd::kNone) return end;
  }
  ReversalGuard(s);
  MoveHead(s);
  s.LastHeading = s.Heading;
  return FrameEnd::kNone;
}

void RunGame() {
  // The frames are marked for the hosts' frame-time overlay; marks cost nothing.
  machine::FrameLoopStarts();
  while (RunFrame() == FrameEnd::kNone) machine::FrameEnded();
}

void StartGame() {
  SetUpGame();
  RunGame();
}

void SetBodyStepDelay(bool on) { bodyStepDelay = on; }

}  // namespace game

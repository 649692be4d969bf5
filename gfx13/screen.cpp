#include "gfx13/gfx13.h"
#include "machine/heap.h"
#include "machine/vga.h"

namespace gfx13 {
namespace {

constexpr std::uint32_t kHeapReserve = 4096;  // bytes the library always leaves free

bool waitRetrace = false;              // Flip waits for the retrace (set by StartUp)
std::uint16_t textScaleX = 0;          // glyph magnification, set by InitScreen
std::uint16_t textScaleY = 0;
std::int16_t textSpacing = 0;          // extra pixels between characters
std::uint16_t currentFont = 0;         // 1..3 once InitScreen has run

constexpr std::uint32_t kStatusPollWork = 2;  // the test and the jump of a status read's loop

}  // namespace

std::uint8_t* backBuffer = nullptr;

void StartUp() { waitRetrace = true; }

void* GuardedAlloc(std::uint32_t bytes) {
  void* block = machine::HeapAlloc(bytes);
  if (machine::HeapTopGap() < kHeapReserve) {
    machine::HeapFree(block, bytes);
    return nullptr;
  }
  return block;
}

void GuardedFree(void* block, std::uint32_t bytes) { machine::HeapFree(block, bytes); }

bool InitScreen() {
  textScaleX = 1;
  textScaleY = 1;
  textSpacing = 1;
  currentFont = 1;
  auto* block = static_cast<std::uint8_t*>(GuardedAlloc(machine::kFrameSize));
  if (block == nullptr) return false;
  backBuffer = block;
  machine::SetVideoMode(machine::kMode13h);
  return true;
}

void CloseScreen() {
  if (backBuffer != nullptr) {
    GuardedFree(backBuffer, machine::kFrameSize);
    backBuffer = nullptr;
  }
  machine::SetVideoMode(machine::kModeText80);
}

void AwaitTwoRetraces() {
  machine::DisableInterrupts();
  for (int i = 0; i < 2; ++i) {
    // Status reads while the retrace bit is set, then while it is clear: each loop in one step.
    machine::PollStatusWhile(machine::kRetraceBit, machine::kRetraceBit, kStatusPollWork);
    machine::PollStatusWhile(machine::kRetraceBit, 0, kStatusPollWork);
  }
  machine::EnableInterrupts();
}

void Flip() {
  if (backBuffer == nullptr) return;
  if (waitRetrace) AwaitTwoRetraces();
  machine::VideoCopy(0, backBuffer, machine::kFrameSize);
}

bool WaitRetrace() { return waitRetrace; }
void SetWaitRetrace(bool on) { waitRetrace = on; }
bool HasBackBuffer() { return backBuffer != nullptr; }
const std::uint8_t* BackBufferBytes() { return backBuffer; }
std::uint16_t TextScaleX() { return textScaleX; }
std::uint16_t TextScaleY() { return textScaleY; }
std::int16_t TextSpacing() { return textSpacing; }
std::uint16_t CurrentFont() { return currentFont; }

void SetFont(std::uint16_t font) {
  if (font >= 1 && font <= 3) currentFont = font;
}

}  // namespace gfx13

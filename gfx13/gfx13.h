// Gfx13: drawing in VGA mode 13h. The visible screen (the adapter's frame) and the library's
// back buffer share one layout: 320 x 200 bytes, pixel (x, y) at offset y * 320 + x.
#pragma once

#include <array>
#include <cstdint>

#include "machine/text.h"
#include "machine/vga.h"

namespace gfx13 {

using machine::BoundedText;

// ---- Screen and back buffer -------------------------------------------------------------

// Library start-up: turns retrace waiting on. Runs once, before InitScreen.
void StartUp();

// Resets the text settings, obtains the back buffer and enters mode 13h; false (with the
// mode unchanged) when the back buffer would break the heap reserve.
bool InitScreen();
// Releases the back buffer and returns to text mode 3.
void CloseScreen();

// The 64000-byte back buffer, or none: the library's own, reached by PutPixelBuf below.
extern std::uint8_t* backBuffer;

// Single pixels, clipped to the screen. GetPixel reads the visible screen; 0 outside it.
// All three are inline: the worm draws thousands of pixels a frame, and a game's start
// clears the whole back buffer pixel by pixel. Each access to the screen is one access to
// video memory; the back buffer is ordinary memory.
inline bool OnScreen(std::int16_t x, std::int16_t y) {
  return x >= 0 && x < machine::kScreenWidth && y >= 0 && y < machine::kScreenHeight;
}
inline void PutPixelBuf(std::int16_t x, std::int16_t y, std::uint8_t colour) {
  if (backBuffer == nullptr || !OnScreen(x, y)) return;
  backBuffer[y * machine::kScreenWidth + x] = colour;
}
inline void PutPixel(std::int16_t x, std::int16_t y, std::uint8_t colour) {
  machine::VideoWriteIf(OnScreen(x, y), y * machine::kScreenWidth + x, colour);
}
inline std::uint8_t GetPixel(std::int16_t x, std::int16_t y) {
  return OnScreen(x, y) ? machine::VideoRead(y * machine::kScreenWidth + x) : 0;
}

// The processor's work of one call of a pixel operation, as real-mode instructions (its
// arguments, the call and return, the clip test and the offset), for the work that a loop
// calling it states to the machine (machine::Work).
inline constexpr std::uint32_t kPixelCallWork = 18;

// Copies the back buffer to the screen, after AwaitTwoRetraces when WaitRetrace is on.
void Flip();
// Waits, with interrupts masked, until the second vertical retrace that begins after the call.
void AwaitTwoRetraces();

// The guarded allocation of the library: a block that would leave less than 4096 bytes
// between the heap top and its end is given back and counts as not obtained (nullptr).
void* GuardedAlloc(std::uint32_t bytes);
void GuardedFree(void* block, std::uint32_t bytes);

// Library state, for the rest of the library and for tests.
bool WaitRetrace();
void SetWaitRetrace(bool on);  // tests only: the program never changes it
bool HasBackBuffer();
const std::uint8_t* BackBufferBytes();  // tests only; nullptr without a back buffer
std::uint16_t TextScaleX();
std::uint16_t TextScaleY();
std::int16_t TextSpacing();
std::uint16_t CurrentFont();

// ---- Lines, rectangles and boxes --------------------------------------------------------

void LineBuf(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour);
void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour);
void RectBuf(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour);
void Rect(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour);
// Solid box on the visible screen, both corners included, cut to the frame; nothing when
// x2 < x1 or y2 < y1.
void FillBox(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::uint8_t colour);

// ---- Sprites and PCX images -------------------------------------------------------------

// A sprite is one block: this 14-byte header, then width * height pixel bytes (0 is
// transparent). The block reserves 14 + 2 * width * height bytes.
struct Sprite {
  std::int16_t lastX;   // where DrawSprite last drew it
  std::int16_t lastY;
  std::int16_t x;       // top-left corner for the next DrawSprite; set by the caller
  std::int16_t y;
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t size;   // 14 + width * height
};
static_assert(sizeof(Sprite) == 14);

inline constexpr std::uint32_t kMaxSpritePixels = 32000;

inline std::uint8_t* SpritePixels(Sprite* sprite) {
  return reinterpret_cast<std::uint8_t*>(sprite) + sizeof(Sprite);
}

// A sprite of width x height pixels, or nullptr.
Sprite* NewSprite(std::uint16_t width, std::uint16_t height);
void FreeSprite(Sprite* sprite);
// Fills the sprite's pixels from the run-length data of an 8-bit PCX file; false (sprite
// untouched) when the file cannot be opened or read, or no work buffer is obtained.
bool LoadPcx(const BoundedText& fileName, Sprite* sprite);
// Draws the sprite at (x, y) on the visible screen and records (x, y) as its last position;
// colour 0 leaves the screen as it is, and the part of the sprite off the screen is cut off.
void DrawSprite(Sprite* sprite);

// ---- Palette and fades ------------------------------------------------------------------

// 256 entries of red, green, blue, each 0..63.
using Palette = std::array<std::uint8_t, 768>;

void SetColor(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
void SetPalette(const Palette& palette);
// Reads up to 768 bytes (8-bit components) into the palette and scales all 768 to 6 bits.
bool LoadPalette(const BoundedText& fileName, Palette& palette);
// 64 steps of two retraces each, moving every DAC component by 1 towards the target.
void FadeIn(const Palette& target);
void FadeOut(const Palette& target);

// ---- Bitmap text ------------------------------------------------------------------------

// Font 1 is the ROM's 8 x 8 table; fonts 2 and 3 are the library's own. Others are ignored.
void SetFont(std::uint16_t font);
// One glyph with its top-left corner at (x, y); only set bits are drawn.
void DrawChar(std::uint8_t code, std::int16_t x, std::int16_t y, std::uint8_t colour);
void DrawText(const BoundedText& text, std::int16_t x, std::int16_t y, std::uint8_t colour);

// Glyph tables of fonts 2 and 3: codes 32..127, 8 bytes each, font 2 first.
inline constexpr int kFontGlyphs = 96;
const std::uint8_t* LibraryFonts();

}  // namespace gfx13

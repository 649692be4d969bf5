/*
 * Turns a character screen into a picture of colour indices and pairs it with the fixed text
 * palette, or hands on the machine's own frame and DAC in mode 13h. ShownPicture makes that
 * choice, and for text it draws into one static buffer through DrawTextScreen, after WithHostLine
 * has laid the host's line over a copy of the screen. A record of what the buffer was last drawn
 * from lets repeated calls skip the drawing. The returned picture points into that buffer, so a
 * later redraw changes it in place.
 */
#include "hosts/textscreen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "machine/bios.h"
#include "machine/vga.h"

namespace hosts {
namespace {

constexpr std::uint8_t kHostLineAttribute = 0x70;  // black on light grey
constexpr int kCursorFirstLine = 13;               // the VGA BIOS's cursor of mode 3: lines 13..14
constexpr int kCursorLastLine = 14;

// The attribute controller maps the 16 colours to DAC entries 0-5, 20, 7 and 56-63, which the
// BIOS fills on a mode set with these: 2/3 intensity for a colour, 1/3 more for bright, and
// brown's green at 1/3.
constexpr std::uint8_t kTextColours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};

// Entry i holds colour i, so a pixel's 4-bit attribute colour is directly its DAC index; the
// entries from 16 on keep their zeros.
constexpr std::array<std::uint8_t, 768> MakeTextDac() {
  std::array<std::uint8_t, 768> dac{};
  for (int i = 0; i < 16; ++i) {
    for (int k = 0; k < 3; ++k) dac[static_cast<std::size_t>(i * 3 + k)] = kTextColours[i][k];
  }
  return dac;
}
constexpr std::array<std::uint8_t, 768> kTextDac = MakeTextDac();

std::array<std::uint8_t, kTextPictureSize> textPixels{};  // the text screen as last drawn

// What the last drawing of the console's screen was made from: the same again needs no drawing.
struct Drawn {
  std::uint32_t changes = 0;
  std::uint64_t cursorPhase = 0, characterPhase = 0;
  bool cursor = false;
  std::string line;
  // False only before the first drawing: ShownPicture compares with a record where it is true, so
  // its first text picture is drawn even if the other fields match.
  bool valid = false;
  bool operator==(const Drawn&) const = default;
};
Drawn drawn;

}  // namespace

const std::uint8_t* TextDac() { return kTextDac.data(); }

void DrawTextScreen(const machine::TextScreen& screen, std::uint64_t refresh, bool cursor, std::uint8_t* pixels) {
  const std::uint8_t* font = machine::TextModeFont();
  // Refreshes 0 to 15 show blinking characters, 16 to 31 hide them, and so on.
  const bool blinkShown = refresh / kCharacterBlinkHalf % 2 == 0;
  for (int row = 0; row < machine::kTextRows; ++row) {
    for (int column = 0; column < machine::kTextColumns; ++column) {
      const machine::TextCell& cell = screen.At(row, column);
      const auto foreground = static_cast<std::uint8_t>(cell.attribute & 0x0F);
      // Bit 7 means blink, so only three bits are left for the background: 0x9E is colour 14 on
      // colour 1, blinking.
      const auto background = static_cast<std::uint8_t>((cell.attribute >> 4) & 0x07);
      const bool hidden = (cell.attribute & 0x80) != 0 && !blinkShown;
      const std::uint8_t* glyph = font + cell.character * kTextCellHeight;
      // The cell's top left pixel: row 2, column 3 starts at 2 * 16 * 640 + 3 * 8 = 20504.
      std::uint8_t* cellPixels = pixels + row * kTextCellHeight * kTextPictureWidth + column * kTextCellWidth;
      for (int line = 0; line < kTextCellHeight; ++line) {
        const std::uint8_t bits = hidden ? 0 : glyph[line];
        std::uint8_t* out = cellPixels + line * kTextPictureWidth;
        for (int x = 0; x < kTextCellWidth; ++x) out[x] = (bits & (0x80 >> x)) != 0 ? foreground : background;
      }
    }
  }
  if (!cursor || refresh / kCursorBlinkHalf % 2 != 0) return;
  // A cursor outside the screen is drawn at the nearest cell, as its raw position would index past
  // the cells and the pixels.
  const int row = std::clamp(screen.cursorRow, 0, machine::kTextRows - 1);
  const int column = std::clamp(screen.cursorColumn, 0, machine::kTextColumns - 1);
  const auto colour = static_cast<std::uint8_t>(screen.At(row, column).attribute & 0x0F);
  for (int line = kCursorFirstLine; line <= kCursorLastLine; ++line) {
    std::memset(pixels + (row * kTextCellHeight + line) * kTextPictureWidth + column * kTextCellWidth, colour,
                kTextCellWidth);
  }
}

machine::TextScreen WithHostLine(const machine::TextScreen& screen, std::string_view line) {
  machine::TextScreen shown = screen;
  constexpr int kBottom = machine::kTextRows - 1;
  const auto bottom = shown.cells.begin() + kBottom * machine::kTextColumns;
  const bool bottomUsed = std::any_of(bottom, shown.cells.end(), [](const machine::TextCell& c) {
    return !(c == machine::TextCell{});
  });
  // A blank with an attribute other than the default cell's counts as used too. A cursor at column
  // 0 of an empty bottom row needs no scroll, since no text is lost under the bar.
  if (bottomUsed || (screen.cursorRow == kBottom && screen.cursorColumn > 0)) {
    std::copy(shown.cells.begin() + machine::kTextColumns, shown.cells.end(), shown.cells.begin());
  }
  std::fill(bottom, shown.cells.end(), machine::TextCell{' ', kHostLineAttribute});
  // Column 0 stays blank and at most 79 characters fit; the rest of a longer line is cut off.
  for (std::size_t i = 0; i < line.size() && i + 1 < machine::kTextColumns; ++i) {
    bottom[static_cast<std::ptrdiff_t>(i + 1)].character = static_cast<std::uint8_t>(line[i]);
  }
  shown.cursorRow = kBottom;
  shown.cursorColumn = std::min<int>(static_cast<int>(line.size()) + 1, machine::kTextColumns - 1);
  return shown;
}

Picture ShownPicture(std::uint64_t refresh, bool cursor, std::string_view hostLine) {
  if (machine::VideoMode() == machine::kMode13h && hostLine.empty()) {
    return {machine::Frame(), machine::kScreenWidth, machine::kScreenHeight, machine::DacTable()};
  }
  // The blink phases stand in for the refresh count, so unchanged text is redrawn at most once in
  // 8 refreshes: 8 to 15 all give cursor phase 1. New text is noticed only through `changes`.
  const Drawn now{machine::ConsoleText().changes, refresh / kCursorBlinkHalf, refresh / kCharacterBlinkHalf,
                  cursor && hostLine.empty(), std::string(hostLine), true};
  if (!(now == drawn)) {
    if (hostLine.empty()) {
      DrawTextScreen(machine::ConsoleText(), refresh, cursor, textPixels.data());
    } else {
      DrawTextScreen(WithHostLine(machine::ConsoleText(), hostLine), refresh, false, textPixels.data());
    }
    drawn = now;
  }
  return {textPixels.data(), kTextPictureWidth, kTextPictureHeight, kTextDac.data()};
}

}  // namespace hosts

/*
 * Tests sprites from allocation through PCX loading to drawing. A TestMachine must exist before
 * any sprite or file is made, since both live in the simulated machine. Loader tests write a file,
 * fill the sprite's block with a marker byte, load, and compare the block, which shows both what
 * was decoded and what was left alone. Drawing tests build the expected frame separately and
 * compare it with the whole screen. Heap counts taken before and after show that refused or failed
 * calls give their memory back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx13/gfx13.h"
#include "gfx_test_util.h"
#include "machine/files.h"
#include "machine/heap.h"
#include "machine/runtime.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using gfx_test::At;
using gfx_test::ScreenTest;

// Marks bytes that nothing has written. No decode case produces this value, so finding it means
// the loader left that byte alone.
constexpr std::uint8_t kUnwritten = 0xEE;

// Rounds a request up to whole 16-byte units, as the heap counts it: 214 becomes 229 / 16 * 16 =
// 224.
std::uint32_t HeapBlock(std::uint32_t bytes) { return (bytes + 15) / 16 * 16; }

hosts::headless::HeadlessConfig WithHeap(std::uint32_t bytes) {
  hosts::headless::HeadlessConfig config;
  config.machine.heapSize = bytes;
  return config;
}

// A PCX file: a 128-byte header (never looked at) and the encoded data.
Bytes Pcx(const Bytes& data) {
  Bytes file(128 + data.size(), 0x5A);
  std::copy(data.begin(), data.end(), file.begin() + 128);
  return file;
}

// The whole block after the header: the pixels and the spare half behind them.
Bytes BlockTail(gfx13::Sprite* s) {
  const std::uint8_t* p = gfx13::SpritePixels(s);
  // Twice the pixel count, because NewSprite reserves a second half of the same size; a write past
  // the pixels shows up there.
  return Bytes(p, p + 2u * s->width * s->height);
}

void Prefill(gfx13::Sprite* s) { std::memset(gfx13::SpritePixels(s), kUnwritten, 2u * s->width * s->height); }

TEST(NewSprite, RefusesMoreThan32000Pixels) {
  testing_support::TestMachine machine;
  struct Case {
    std::uint16_t width, height;
    bool made;
  };
  // The limit is inclusive: 160 x 200 is exactly 32000. 320 x 205 is 65600, which cut to 16 bits
  // would be 64 and look small, so the product has to be checked at full width. An empty 0 x 0
  // sprite is allowed.
  for (const Case c : {Case{160, 200, true}, Case{161, 200, false}, Case{320, 205, false}, Case{1, 32000, true},
                       Case{32001, 1, false}, Case{0, 0, true}}) {
    const std::uint32_t free = machine::HeapFreeBytes();
    gfx13::Sprite* s = gfx13::NewSprite(c.width, c.height);
    EXPECT_EQ(s != nullptr, c.made) << c.width << "x" << c.height;
    if (s == nullptr) {
      EXPECT_EQ(machine::HeapFreeBytes(), free);
      continue;
    }
    EXPECT_EQ(s->width, c.width);
    EXPECT_EQ(s->height, c.height);
    gfx13::FreeSprite(s);
    EXPECT_EQ(machine::HeapFreeBytes(), free);
  }
}

TEST(NewSprite, StoresItsSizeAndReservesTwiceThePixels) {
  testing_support::TestMachine machine;
  const std::uint32_t free = machine::HeapFreeBytes();
  gfx13::Sprite* s = gfx13::NewSprite(10, 10);
  ASSERT_NE(s, nullptr);
  // 100 pixels plus 14 bytes in front of them. The spare half is not part of size, but it is part
  // of the allocation: 14 + 2 * 100 = 214 bytes, which takes 224 from the heap.
  EXPECT_EQ(s->size, 114);
  EXPECT_EQ(free - machine::HeapFreeBytes(), HeapBlock(214));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s) % machine::kParagraph, 0u);
  gfx13::FreeSprite(s);
  EXPECT_EQ(machine::HeapFreeBytes(), free);
}

TEST(NewSprite, KeepsTheHeapReserve) {
  // Room for one 10 x 10 sprite and the reserve. After it 4096 bytes are free, so even a 1 x 1
  // sprite would cut into the reserve and is refused with null.
  testing_support::TestMachine machine(WithHeap(4096 + HeapBlock(214)));
  gfx13::Sprite* first = gfx13::NewSprite(10, 10);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(gfx13::NewSprite(1, 1), nullptr);
  EXPECT_EQ(machine::HeapFreeBytes(), 4096u);
  gfx13::FreeSprite(first);
}

TEST(NewSpriteDeathTest, NoRoomAtAllStopsWithHeapOverflow) {
  // The 64000 bytes of pixels and spare half exceed the whole heap. Then the allocation itself
  // ends the program, unlike a block that fits but breaks the reserve, which yields null.
  EXPECT_EXIT(
      {
        testing_support::TestMachine machine(WithHeap(4096));
        gfx13::NewSprite(160, 200);
      },
      ::testing::ExitedWithCode(machine::kHeapOverflow), "");
}

struct DecodeCase {
  const char* name;
  std::uint16_t width, height;
  Bytes data;      // encoded data after the header
  Bytes expected;  // the pixels; kUnwritten where the decoder writes nothing
};

TEST(LoadPcx, DecodesRunsIntoTheSpritePixels) {
  testing_support::TestMachine machine;
  const std::uint8_t u = kUnwritten;
  // A byte of 192 or more is a run whose length is its low six bits, and the next byte is the
  // value. In the first case C3 05 gives three 5s, 07 stands for itself, C0 09 is a run of length
  // 0 that uses up its value and writes nothing, and 02 is the fifth pixel; the sixth stays
  // unwritten. Decoding stops when either the input or the pixels run out, so C5 0A with one pixel
  // left writes a single 0A.
  const std::vector<DecodeCase> cases = {
      {"input used up", 6, 1, {0xC3, 0x05, 0x07, 0xC0, 0x09, 0x02}, {5, 5, 5, 7, 2, u}},
      {"pixels used up", 5, 1, {0xC3, 0x05, 0x07, 0xC0, 0x09, 0x02}, {5, 5, 5, 7, 2}},
      {"run at the last pixel", 4, 1, {0x01, 0x02, 0x03, 0xC5, 0x0A}, {1, 2, 3, 10}},
      {"run across rows", 3, 2, {0xC6, 0xC1, 0xBF}, {0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1}},
      {"literals below 192", 2, 2, {0x00, 0xBF, 0x40, 0x80}, {0, 0xBF, 0x40, 0x80}},
      {"longest run", 70, 1, {0xFF, 0x03, 0xC2, 0x04, 0xC9, 0x06}, [] {
         // FF is the longest run, 63. After it and the two fours 5 of the 70 pixels remain, so the
         // run of nine sixes is cut to 5.
         Bytes b(70, 6);  // 63 threes, 2 fours, 5 sixes
         std::fill_n(b.begin(), 63, 3);
         b[63] = b[64] = 4;
         return b;
       }()},
      {"run without its value", 3, 1, {0x07, 0xC2}, {7, u, u}},
      {"no data", 3, 1, {}, {u, u, u}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    gfx_test::WriteFile("pic.pcx", Pcx(c.data));
    gfx13::Sprite* s = gfx13::NewSprite(c.width, c.height);
    ASSERT_NE(s, nullptr);
    Prefill(s);
    // The file was written as pic.pcx, so this also shows that the name is matched without regard
    // to case.
    EXPECT_TRUE(gfx13::LoadPcx("PIC.PCX", s));
    Bytes expected = c.expected;
    expected.resize(2u * c.width * c.height, kUnwritten);  // the spare half is never written
    EXPECT_EQ(BlockTail(s), expected);
    gfx13::FreeSprite(s);
  }
}

TEST(LoadPcx, ReadsAtMost32000BytesOfData) {
  testing_support::TestMachine machine;
  // 31999 literals, then a run whose value byte is the 32001st byte of data.
  Bytes data(32002, 0x01);
  // The run byte at index 31999 is the 32000th and last byte read. Its value at index 32000 is out
  // of reach, so the run writes nothing and the last of the 32000 pixels keeps the marker.
  data[31999] = 0xC2;
  data[32000] = data[32001] = 0x05;
  gfx_test::WriteFile("big.pcx", Pcx(data));
  gfx13::Sprite* s = gfx13::NewSprite(160, 200);
  ASSERT_NE(s, nullptr);
  Prefill(s);
  EXPECT_TRUE(gfx13::LoadPcx("big.pcx", s));
  const std::uint8_t* p = gfx13::SpritePixels(s);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[31998], 1);
  EXPECT_EQ(p[31999], kUnwritten);
  gfx13::FreeSprite(s);
}

TEST(LoadPcx, ShortFileLoadsWithoutWritingPixels) {
  testing_support::TestMachine machine;
  // Shorter than the 128-byte header, so there is no data to decode. The load still reports
  // success.
  gfx_test::WriteFile("short.pcx", Bytes(100, 0x07));
  gfx13::Sprite* s = gfx13::NewSprite(8, 8);
  ASSERT_NE(s, nullptr);
  Prefill(s);
  const Bytes before = BlockTail(s);
  EXPECT_TRUE(gfx13::LoadPcx("short.pcx", s));
  EXPECT_EQ(BlockTail(s), before);
  gfx13::FreeSprite(s);
}

// Each failure leaves the sprite as it was and gives every byte of heap back.
TEST(LoadPcx, FailuresLeaveTheSpriteUntouched) {
  struct Case {
    const char* name;
    std::uint32_t heap;          // 0: the default heap
    machine::FileOp fault;      // injected before the call
    int code;                    // 0: none
    const char* file;
  };
  // Where the code is 0 the fault entry is not used. In the last case the 2 x 2 sprite takes 32 of
  // the 36095 bytes; 32000 more would leave 4063, below the 4096 reserve.
  const Case cases[] = {
      {"missing file", 0, machine::FileOp::Open, 0, "none.pcx"},
      {"open fails", 0, machine::FileOp::Open, machine::kAccessDenied, "pic.pcx"},
      {"header read fails", 0, machine::FileOp::Read, machine::kDiskReadError, "pic.pcx"},
      {"no room for the work buffer", 4096 + 31999, machine::FileOp::Open, 0, "pic.pcx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TestMachine machine(c.heap == 0 ? hosts::headless::HeadlessConfig{} : WithHeap(c.heap));
    gfx_test::WriteFile("pic.pcx", Pcx({0xC4, 0x09}));
    gfx13::Sprite* s = gfx13::NewSprite(2, 2);
    ASSERT_NE(s, nullptr);
    Prefill(s);
    // Taken after the sprite is made, so the comparison covers just what LoadPcx takes and
    // returns.
    const std::uint32_t free = machine::HeapFreeBytes();
    // Injected last, so that the fault meets an operation of LoadPcx and not the file writing
    // above.
    if (c.code != 0) machine::InjectFileFault(c.fault, c.code);
    EXPECT_FALSE(gfx13::LoadPcx(c.file, s));
    EXPECT_EQ(BlockTail(s), Bytes(8, kUnwritten));
    EXPECT_EQ(machine::HeapFreeBytes(), free);
    gfx13::FreeSprite(s);
  }
}

TEST(LoadPcx, LeavesNoFileOpen) {
  testing_support::TestMachine machine;
  gfx_test::WriteFile("pic.pcx", Pcx({0xC4, 0x09}));
  gfx13::Sprite* s = gfx13::NewSprite(2, 2);
  ASSERT_NE(s, nullptr);
  // Enough rounds that a handle leaked by either the failing or the succeeding load would exhaust
  // the open-file limit before the loop ends. Each injected fault hits one read, so the second
  // load of a round succeeds.
  for (int i = 0; i < 2 * machine::kMaxOpenFiles; ++i) {
    machine::InjectFileFault(machine::FileOp::Read, machine::kDiskReadError);
    EXPECT_FALSE(gfx13::LoadPcx("pic.pcx", s));
    EXPECT_TRUE(gfx13::LoadPcx("pic.pcx", s));
  }
  gfx13::FreeSprite(s);
}

// A failed close stops the program with that error, after a good load and after a failed read.
TEST(LoadPcxDeathTest, FailedCloseStopsTheProgram) {
  for (bool readFails : {false, true}) {
    // The exit(0) after the load turns a normal return into the wrong exit status, so the test
    // passes only if the failed close itself ended the program.
    EXPECT_EXIT(
        {
          testing_support::TestMachine machine;
          gfx_test::WriteFile("pic.pcx", Pcx({0xC4, 0x09}));
          gfx13::Sprite* s = gfx13::NewSprite(2, 2);
          if (readFails) machine::InjectFileFault(machine::FileOp::Read, machine::kDiskReadError);
          machine::InjectFileFault(machine::FileOp::Close, machine::kInvalidHandle);
          gfx13::LoadPcx("pic.pcx", s);
          std::exit(0);
        },
        ::testing::ExitedWithCode(machine::kInvalidHandle), "")
        << (readFails ? "after a failed read" : "after a good load");
  }
}

gfx13::Sprite* PatternSprite(std::uint16_t width, std::uint16_t height) {
  gfx13::Sprite* s = gfx13::NewSprite(width, height);
  // Values run 0, 30, up to 180 and repeat, so every seventh pixel is transparent. The sprite must
  // have been allocated, as its pixels are written at once.
  for (int i = 0; i < width * height; ++i) gfx13::SpritePixels(s)[i] = static_cast<std::uint8_t>(i % 7 * 30);
  return s;
}

// The screen after drawing a PatternSprite at (x, y) over `background`, cut to the frame.
gfx_test::Frame Drawn(gfx_test::Frame f, const gfx13::Sprite* s, int x, int y) {
  for (int r = 0; r < s->height; ++r) {
    for (int c = 0; c < s->width; ++c) {
      // Computed from the pattern again instead of read from the sprite, so wrong pixels in the
      // sprite would show as a difference.
      const auto p = static_cast<std::uint8_t>((r * s->width + c) % 7 * 30);
      if (p != 0 && x + c >= 0 && x + c < 320 && y + r >= 0 && y + r < 200) At(f, x + c, y + r) = p;
    }
  }
  return f;
}

TEST_F(ScreenTest, DrawSpriteSkipsColourZeroAndRecordsWhereItDrew) {
  struct Case {
    std::uint16_t width, height;
    int x, y;
  };
  // 36 x 41 at (284, 159) ends exactly at the bottom right corner: 284 + 36 = 320 and 159 + 41 =
  // 200. At x = -40 the last column is -5 and at y = 200 the first row is below the frame, so
  // nothing is visible.
  const Case cases[] = {{36, 41, 30, 30}, {36, 41, 0, 0}, {36, 41, 284, 159}, {0, 10, 5, 5}, {10, 0, 5, 5},
                        // partly outside: only the part on the screen is drawn
                        {10, 10, 315, -5}, {10, 10, -5, 195}, {36, 41, -40, 10}, {36, 41, 100, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.x << "," << c.y);
    gfx13::Sprite* s = PatternSprite(c.width, c.height);
    ASSERT_NE(s, nullptr);
    // No case draws at -1, so the checks below prove that DrawSprite stored the position.
    s->lastX = -1;
    s->lastY = -1;
    s->x = static_cast<std::int16_t>(c.x);
    s->y = static_cast<std::int16_t>(c.y);
    gfx_test::PaintBackground();
    const gfx_test::Frame expected = Drawn(gfx_test::Screen(), s, c.x, c.y);
    gfx13::DrawSprite(s);
    EXPECT_EQ(gfx_test::Screen(), expected);
    // The position is recorded as given, without clipping, even when no pixel was on the screen.
    EXPECT_EQ(s->lastX, c.x);
    EXPECT_EQ(s->lastY, c.y);
    gfx13::FreeSprite(s);
  }
}

TEST_F(ScreenTest, DrawSpriteTouchesOnlyItsRectangle) {
  gfx13::Sprite* s = gfx13::NewSprite(36, 41);
  ASSERT_NE(s, nullptr);
  std::memset(gfx13::SpritePixels(s), 9, 36 * 41);
  s->x = 30;
  s->y = 30;
  for (int i = 0; i < machine::kFrameSize; ++i) machine::Frame()[i] = 0;
  gfx13::DrawSprite(s);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      // The far edges are inclusive: 30 + 36 - 1 = 65 and 30 + 41 - 1 = 70.
      const bool inside = x >= 30 && x <= 65 && y >= 30 && y <= 70;
      ASSERT_EQ(gfx13::GetPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)), inside ? 9 : 0)
          << x << "," << y;
    }
  }
  gfx13::FreeSprite(s);
}

TEST_F(ScreenTest, TransparentSpriteChangesNothingButItsLastPosition) {
  gfx13::Sprite* s = gfx13::NewSprite(20, 20);
  ASSERT_NE(s, nullptr);
  std::memset(gfx13::SpritePixels(s), 0, 400);
  s->x = 100;
  s->y = 50;
  s->lastX = 0;
  s->lastY = 0;
  gfx_test::PaintBackground();
  const gfx_test::Frame before = gfx_test::Screen();
  gfx13::DrawSprite(s);
  EXPECT_EQ(gfx_test::Screen(), before);
  EXPECT_EQ(s->lastX, 100);
  EXPECT_EQ(s->lastY, 50);
  gfx13::FreeSprite(s);
}

}  // namespace

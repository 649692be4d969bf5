// Helpers of the graphics library tests: a screen set up on a fresh machine, frame snapshots
// and machine-time positioning.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gfx13/gfx13.h"
#include "machine/clock.h"
#include "machine/vga.h"
#include "test_machine.h"

namespace gfx_test {

using Frame = std::array<std::uint8_t, machine::kFrameSize>;

inline constexpr std::uint64_t kPeriod = machine::kRefreshPeriodNs;

inline Frame Screen() {
  Frame f{};
  std::copy_n(machine::Frame(), f.size(), f.begin());
  return f;
}

inline std::uint8_t& At(Frame& f, int x, int y) { return f[static_cast<std::size_t>(y * 320 + x)]; }

// Fills the visible frame with a pattern that no drawing test uses as its colour.
inline void PaintBackground() {
  for (int i = 0; i < machine::kFrameSize; ++i) machine::Frame()[i] = static_cast<std::uint8_t>(1 + i % 13);
}

inline void FillBackBuffer(std::uint8_t colour) {
  for (std::int16_t y = 0; y < 200; ++y) {
    for (std::int16_t x = 0; x < 320; ++x) gfx13::PutPixelBuf(x, y, colour);
  }
}

inline Frame BackBuffer() {
  Frame f{};
  std::copy_n(gfx13::BackBufferBytes(), f.size(), f.begin());
  return f;
}

// Runs the machine clock on, one bus cycle at a time, until the given machine time.
inline void AdvanceTo(std::uint64_t ns) {
  while (machine::MachineTimeNs() < ns) machine::BusCycle();
}

inline void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A fresh machine with retrace waiting on and mode 13h entered.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx13::StartUp();
    ASSERT_TRUE(gfx13::InitScreen());
  }
  void TearDown() override { gfx13::CloseScreen(); }

  testing_support::TestMachine machine_;
};

}  // namespace gfx_test

/*
 * Checks that the simulated heap hands out whole 16-byte paragraphs, reuses freed blocks and ends
 * the program when it is full. HeapFree takes the size again, and callers pass the one they
 * requested. HeapTopGap measures the free space above the highest block, while HeapFreeBytes also
 * counts the holes below it.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/heap.h"
#include "platform/runtime.h"
#include "test_machine.h"

namespace {

platform::HeadlessConfig Heap(std::uint32_t bytes) {
  platform::HeadlessConfig config;
  config.machine.heapSize = bytes;
  return config;
}

TEST(Heap, BlocksArePargraphAlignedAndTheGapShrinks) {
  testing_support::TestMachine machine(Heap(100'000));
  EXPECT_EQ(platform::HeapTopGap(), 100'000u);
  void* a = platform::HeapAlloc(14 + 2 * 36 * 41);
  void* b = platform::HeapAlloc(1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
  EXPECT_EQ(platform::HeapTopGap(), 100'000u - 2976u - 16u);  // 2966 bytes take 186 paragraphs
  platform::HeapFree(b, 1);
  platform::HeapFree(a, 14 + 2 * 36 * 41);
  EXPECT_EQ(platform::HeapTopGap(), 100'000u);
}

TEST(Heap, FreedBlocksBelowTheTopAreReusedAndMerged) {
  testing_support::TestMachine machine(Heap(100'000));
  void* a = platform::HeapAlloc(1000);
  void* b = platform::HeapAlloc(1000);
  void* c = platform::HeapAlloc(1000);
  const std::uint32_t gap = platform::HeapTopGap();
  platform::HeapFree(a, 1000);
  platform::HeapFree(b, 1000);
  EXPECT_EQ(platform::HeapTopGap(), gap);
  // Each 1000-byte request takes 63 paragraphs, or 1008 bytes, so the two neighbours leave a hole
  // of 2016.
  EXPECT_EQ(platform::HeapFreeBytes(), gap + 2016u);
  void* d = platform::HeapAlloc(2000);  // fits the merged hole
  EXPECT_EQ(d, a);
  platform::HeapFree(d, 2000);
  platform::HeapFree(c, 1000);
  EXPECT_EQ(platform::HeapTopGap(), 100'000u);
}

// The first request fills all 4000 paragraphs, so even one more fails. EXPECT_EXIT runs the block
// in a child process, which is why the machine is built inside it.
TEST(Heap, RequestThatCannotBeMetEndsWithRuntimeError203) {
  EXPECT_EXIT(
      {
        testing_support::TestMachine machine(Heap(64'000));
        platform::HeapAlloc(64'000);
        platform::HeapAlloc(16);
      },
      ::testing::ExitedWithCode(platform::kHeapOverflow), "");
}

}  // namespace

/*
 * Checks the heap's rounding, reuse and exhaustion through the sizes it reports. Blocks are freed
 * with the same size they were requested with, and the tests compare the gap at the top with the
 * total free bytes to tell holes from untouched space.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "machine/heap.h"
#include "machine/runtime.h"
#include "test_machine.h"

namespace {

// A headless configuration that differs from the default only in heap size.
hosts::headless::HeadlessConfig Heap(std::uint32_t bytes) {
  hosts::headless::HeadlessConfig config;
  config.machine.heapSize = bytes;
  return config;
}

TEST(Heap, BlocksArePargraphAlignedAndTheGapShrinks) {
  testing_support::TestMachine machine(Heap(100'000));
  EXPECT_EQ(machine::HeapTopGap(), 100'000u);
  void* a = machine::HeapAlloc(14 + 2 * 36 * 41);
  void* b = machine::HeapAlloc(1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
  EXPECT_EQ(machine::HeapTopGap(), 100'000u - 2976u - 16u);  // 2966 bytes take 186 paragraphs
  machine::HeapFree(b, 1);
  machine::HeapFree(a, 14 + 2 * 36 * 41);
  EXPECT_EQ(machine::HeapTopGap(), 100'000u);
}

TEST(Heap, FreedBlocksBelowTheTopAreReusedAndMerged) {
  testing_support::TestMachine machine(Heap(100'000));
  void* a = machine::HeapAlloc(1000);
  void* b = machine::HeapAlloc(1000);
  void* c = machine::HeapAlloc(1000);
  const std::uint32_t gap = machine::HeapTopGap();
  machine::HeapFree(a, 1000);
  machine::HeapFree(b, 1000);
  // Block c still lies above the two freed ones, so the gap cannot grow yet.
  EXPECT_EQ(machine::HeapTopGap(), gap);
  // 1000 bytes round up to 63 paragraphs or 1008 bytes, and twice that is 2016.
  EXPECT_EQ(machine::HeapFreeBytes(), gap + 2016u);
  void* d = machine::HeapAlloc(2000);  // fits the merged hole
  EXPECT_EQ(d, a);
  machine::HeapFree(d, 2000);
  machine::HeapFree(c, 1000);
  EXPECT_EQ(machine::HeapTopGap(), 100'000u);
}

TEST(Heap, RequestThatCannotBeMetEndsWithRuntimeError203) {
  EXPECT_EXIT(
      {
        testing_support::TestMachine machine(Heap(64'000));
        machine::HeapAlloc(64'000);
        machine::HeapAlloc(16);
      },
      ::testing::ExitedWithCode(machine::kHeapOverflow), "");
}

}  // namespace

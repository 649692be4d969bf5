#include "machine/heap.h"

#include <cstdlib>
#include <vector>

#include "machine/runtime.h"

namespace machine {
namespace {

constexpr int kInvalidPointer = 204;
constexpr std::uint32_t kMaxBlock = 65520;

struct FreeBlock {
  std::uint32_t offset;
  std::uint32_t size;
};

std::byte* arena = nullptr;       // paragraph-aligned memory of the heap
std::uint32_t arenaSize = 0;      // bytes, a multiple of 16
std::uint32_t top = 0;            // offset of the heap top: nothing is granted above it
std::vector<FreeBlock> freeList;  // released blocks below the top, by offset

std::uint32_t Paragraphs(std::uint32_t bytes) { return (bytes + kParagraph - 1) / kParagraph * kParagraph; }

}  // namespace

void* HeapAlloc(std::uint32_t bytes) {
  if (bytes == 0 || bytes > kMaxBlock) RunError(kHeapOverflow);
  const std::uint32_t size = Paragraphs(bytes);
  for (auto it = freeList.begin(); it != freeList.end(); ++it) {
    if (it->size < size) continue;
    const std::uint32_t offset = it->offset;
    it->offset += size;
    it->size -= size;
    if (it->size == 0) freeList.erase(it);
    return arena + offset;
  }
  if (arenaSize - top < size) RunError(kHeapOverflow);
  void* block = arena + top;
  top += size;
  return block;
}

void HeapFree(void* block, std::uint32_t bytes) {
  if (block == nullptr) return;
  const auto* p = static_cast<std::byte*>(block);
  if (p < arena || p >= arena + top || (p - arena) % kParagraph != 0) RunError(kInvalidPointer);
  const auto offset = static_cast<std::uint32_t>(p - arena);
  const std::uint32_t size = Paragraphs(bytes);
  if (offset + size > top) RunError(kInvalidPointer);
  auto it = freeList.begin();
  while (it != freeList.end() && it->offset < offset) ++it;
  it = freeList.insert(it, FreeBlock{offset, size});
  // Merge with the neighbours, then give a free block at the top back to the gap.
  if (it + 1 != freeList.end() && it->offset + it->size == (it + 1)->offset) {
    it->size += (it + 1)->size;
    freeList.erase(it + 1);
  }
  if (it != freeList.begin() && (it - 1)->offset + (it - 1)->size == it->offset) {
    (it - 1)->size += it->size;
    it = freeList.erase(it) - 1;
  }
  if (!freeList.empty() && freeList.back().offset + freeList.back().size == top) {
    top = freeList.back().offset;
    freeList.pop_back();
  }
}

std::uint32_t HeapTopGap() { return arenaSize - top; }

std::uint32_t HeapFreeBytes() {
  std::uint32_t total = arenaSize - top;
  for (const FreeBlock& b : freeList) total += b.size;
  return total;
}

// A new, empty heap of the given size (called by ResetMachine).
void ResetHeap(std::uint32_t size) {
  std::free(arena);
  arenaSize = size / kParagraph * kParagraph;
  arena = static_cast<std::byte*>(std::aligned_alloc(kParagraph, arenaSize > 0 ? arenaSize : kParagraph));
  top = 0;
  freeList.clear();
}

}  // namespace machine

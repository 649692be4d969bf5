// The heap: a fixed arena the size of a DOS program's free memory, in paragraph units.
#pragma once

#include <cstdint>

namespace machine {

inline constexpr std::uint32_t kDefaultHeapSize = 500u * 1024u;
inline constexpr std::uint32_t kParagraph = 16;

// A block of the given size (1 to 65520 bytes), starting on a paragraph boundary. A request
// that cannot be met at all ends the program with run-time error 203.
void* HeapAlloc(std::uint32_t bytes);
// Gives a block back; the size is the one it was obtained with.
void HeapFree(void* block, std::uint32_t bytes);
// Bytes between the top of the heap and its end.
std::uint32_t HeapTopGap();
// All free bytes: the gap above the top and the free blocks below it.
std::uint32_t HeapFreeBytes();

}  // namespace machine

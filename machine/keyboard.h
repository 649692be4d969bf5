// The keyboard: the BIOS type-ahead buffer and the run-time's key reading on top of it.
#pragma once

#include <cstdint>

namespace machine {

inline constexpr int kTypeAheadSize = 15;

// Scan codes of the extended keys, as the second code of a key read.
inline constexpr std::uint8_t kScanUp = 72;
inline constexpr std::uint8_t kScanLeft = 75;
inline constexpr std::uint8_t kScanRight = 77;
inline constexpr std::uint8_t kScanDown = 80;

// Character codes of the control keys, as a key read gives them.
inline constexpr std::uint8_t kCharBackspace = 8;
inline constexpr std::uint8_t kCharEnter = 13;
inline constexpr std::uint8_t kCharEsc = 27;

// True while a key code waits to be read, including the second code of an extended key
// whose first code has been read. One bus cycle.
bool KeyPressed();

// The next key code; waits for a key when none waits. An extended key gives 0 and then its
// scan code on the next read. When the program is asked to end (see QuitRequested), it
// returns Esc (27) at once instead of waiting.
std::uint8_t ReadKey();

// Host side: a key press as the BIOS stores it (character code, scan code). A key pressed
// while the buffer is full is dropped: the result is then false.
bool PushKey(std::uint8_t character, std::uint8_t scan);
// Host side: number of keys in the type-ahead buffer.
int KeysInBuffer();

}  // namespace machine

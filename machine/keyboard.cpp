#include "machine/keyboard.h"

#include <array>

#include "machine/clock.h"
#include "machine/host.h"
#include "machine/runtime.h"

namespace machine {
namespace {

struct KeyRecord {
  std::uint8_t character;
  std::uint8_t scan;
};

std::array<KeyRecord, kTypeAheadSize> buffer{};  // the BIOS type-ahead ring
int head = 0;                                    // next record to read
int count = 0;                                   // records waiting
int pendingScan = -1;  // second code of an extended key whose 0 has been read, or -1

}  // namespace

bool KeyPressed() {
  BusCycle();
  ++Counters().keyTests;
  return pendingScan >= 0 || count > 0;
}

std::uint8_t ReadKey() {
  BusCycle();
  if (pendingScan >= 0) {
    const auto scan = static_cast<std::uint8_t>(pendingScan);
    pendingScan = -1;
    return scan;
  }
  while (count == 0 && !QuitRequested()) host::Current().waitForKey();
  if (count == 0) return kCharEsc;  // the program is asked to end: unwind the way Esc does
  const KeyRecord key = buffer[head];
  head = (head + 1) % kTypeAheadSize;
  --count;
  if (host::Current().keyRead != nullptr) host::Current().keyRead();
  if (key.character == 0) pendingScan = key.scan;
  return key.character;
}

bool PushKey(std::uint8_t character, std::uint8_t scan) {
  if (count == kTypeAheadSize) return false;
  buffer[(head + count) % kTypeAheadSize] = {character, scan};
  ++count;
  return true;
}

int KeysInBuffer() { return count; }

// Resets the keyboard part of the machine (called by ResetMachine).
void ResetKeyboard() {
  head = 0;
  count = 0;
  pendingScan = -1;
}

}  // namespace machine

// Feeds arbitrary bytes to the parsers of outside input: the key script, the terminal's bytes
// and code page 437 with UTF-8. The first byte picks the parser; each result is checked
// against what the parser promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_dir.h"
#include "hosts/headless/host.h"
#include "hosts/terminal.h"
#include "machine/cp437.h"

namespace {

void KeyScript(std::string_view text) {
  std::vector<hosts::headless::ScriptedKey> keys;
  std::string error;
  const bool ok = hosts::headless::ParseKeyScript(text, keys, error);
  if (ok != error.empty()) std::abort();
  if (!ok && error.rfind("key script line ", 0) != 0) std::abort();
  if (keys.size() > text.size()) std::abort();  // at least one byte of script per key
}

void TerminalBytes(std::string_view bytes) {
  const hosts::TerminalKeys all = hosts::ParseTerminalBytes(bytes, true);
  if (!all.rest.empty() || all.keys.size() > bytes.size()) std::abort();
  // What is left for later is the end of the input, and the input in two parts gives the
  // same keys as in one.
  const hosts::TerminalKeys first = hosts::ParseTerminalBytes(bytes, false);
  if (first.rest.size() > bytes.size() || bytes.substr(bytes.size() - first.rest.size()) != first.rest) std::abort();
  const hosts::TerminalKeys second = hosts::ParseTerminalBytes(first.rest, true);
  if (first.keys.size() + second.keys.size() != all.keys.size()) std::abort();
  for (std::size_t i = 0; i < all.keys.size(); ++i) {
    const hosts::KeyCode& k = i < first.keys.size() ? first.keys[i] : second.keys[i - first.keys.size()];
    if (k.character != all.keys[i].character || k.scan != all.keys[i].scan) std::abort();
  }
}

void CodePage(std::string_view bytes) {
  // Every CP437 text goes to UTF-8 and back unchanged; any UTF-8 gives one code or '?' per
  // character.
  if (machine::Utf8ToCp437(machine::Cp437ToUtf8(bytes)) != bytes) std::abort();
  const std::string cp = machine::Utf8ToCp437(bytes);
  if (cp.size() > bytes.size()) std::abort();
  if (machine::Utf8ToCp437(machine::Cp437ToUtf8(cp)) != cp) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_support::EnterWorkDir(argc, argv, "inputs");
  hosts::headless::Start({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: KeyScript(rest); break;
    case 1: TerminalBytes(rest); break;
    default: CodePage(rest); break;
  }
  return 0;
}

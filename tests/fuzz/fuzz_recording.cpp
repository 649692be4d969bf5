// Feeds arbitrary text to the recording reader: it refuses or reads, never crashes, and what
// it reads it writes back into a recording that reads the same.
#include <cstdlib>
#include <string>
#include <string_view>

#include "hosts/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hosts::replay::Recording recording;
  std::string error;
  if (!hosts::replay::ParseRecording(text, recording, error)) {
    if (error.rfind("line ", 0) != 0) std::abort();  // a refusal names its line
    return 0;
  }
  const std::string written = hosts::replay::FormatRecording(recording);
  hosts::replay::Recording again;
  if (!hosts::replay::ParseRecording(written, again, error)) std::abort();
  if (hosts::replay::FormatRecording(again) != written || again.scores != recording.scores ||
      again.args != recording.args) {
    std::abort();
  }
  return 0;
}

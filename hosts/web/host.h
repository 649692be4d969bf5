// The browser host: machine time on the page's clock, the frame on a canvas, keys from the
// page, the text console in a panel of the page, the score file in the browser's IndexedDB.
#pragma once

namespace hosts::web {

// Resets the machine and drives it from the page.
void Start();

// Where the page's session is recorded: in memory, not in the game directory kept in
// IndexedDB. The page offers it for download when the program ends.
inline constexpr const char* kRecordingPath = "/tmp/session.replay";

}  // namespace hosts::web
